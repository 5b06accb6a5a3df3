#include "SipAccountFile.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace SipAccountFileText {
namespace {

QString jsonText(const QJsonValue& value) {
    if (value.isDouble()) {
        return QString::number(value.toDouble(), 'g', 15);
    }
    return value.toString();
}

}  // namespace

bool parse(const QByteArray& text, SipAccountFile* accounts, QString* problem) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QJsonObject root = document.object();
    if (document.isArray() && document.array().size() == 1) {
        root = document.array().first().toObject();  // the output of get-sip for one device
    }
    if (!root.value("sip0").isObject() || !root.value("sip1").isObject()) {
        *problem = QStringLiteral("needs objects \"sip0\" and \"sip1\"") +
                   (error.error ? " (" + error.errorString() + ")" : QString());
        return false;
    }
    const QJsonObject first = root.value("sip0").toObject();
    const QJsonObject second = root.value("sip1").toObject();
    accounts->sip0 = fromJson(first);
    accounts->sip1 = fromJson(second);
    accounts->hasPassword0 = first.contains("password");
    accounts->hasPassword1 = second.contains("password");
    return true;
}

QJsonObject toJson(const SipSettings& s, bool showPassword) {
    QJsonObject o{{"protocol", s.protocol},       {"account", s.account},
                  {"authName", s.authName},       {"displayName", s.displayName},
                  {"serverHost", s.serverHost},   {"serverPort", s.serverPort},
                  {"proxyStatus", s.proxyStatus}, {"proxyServer", s.proxyServer},
                  {"proxyPort", s.proxyPort},     {"expires", s.expires}};
    if (showPassword) {
        o.insert("password", s.password);
    }
    return o;
}

SipSettings fromJson(const QJsonObject& o) {
    SipSettings s;
    s.protocol = jsonText(o.value("protocol"));
    s.account = jsonText(o.value("account"));
    s.authName = jsonText(o.value("authName"));
    s.password = jsonText(o.value("password"));
    s.displayName = jsonText(o.value("displayName"));
    s.serverHost = jsonText(o.value("serverHost"));
    s.serverPort = jsonText(o.value("serverPort"));
    s.proxyStatus = jsonText(o.value("proxyStatus"));
    s.proxyServer = jsonText(o.contains("proxyServer") ? o.value("proxyServer") : o.value("proxyHost"));
    s.proxyPort = jsonText(o.value("proxyPort"));
    s.expires = jsonText(o.value("expires"));
    return s;
}

}  // namespace SipAccountFileText
