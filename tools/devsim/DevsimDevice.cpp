/*
 * Formats a simulated device's identity for logs and replies. It also restores the device's
 * factory settings and condenses its SIP and RTP settings into the one-line summaries that both
 * the search reply and the CGI overview report.
 */
#include "DevsimDevice.h"

#include <QCryptographicHash>

// Each byte becomes two lowercase hex digits with a leading zero, so 0x0a gives "0a" and six bytes
// always join to 17 characters.
QString DevsimDevice::macText() const {
    QStringList parts;
    for (const uint8_t byte : mac) {
        parts << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return parts.join(':');
}

QString DevsimDevice::macCompact() const {
    return macText().remove(':');
}

// An enum value outside the three cases falls through to an empty string.
QString DevsimDevice::kindText() const {
    switch (kind) {
        case Kind::Json:
            return QStringLiteral("json");
        case Kind::Onvif:
            return QStringLiteral("onvif");
        case Kind::Both:
            return QStringLiteral("both");
    }
    return QString();
}

// The MAC, addresses, attributes, behaviour settings, counters and session keep their values. The
// password becomes the hex MD5 digest of "admin", not the plain word.
void DevsimDevice::resetToFactory() {
    name = factoryName;
    account = QStringLiteral("admin");
    password = QString::fromLatin1(QCryptographicHash::hash("admin", QCryptographicHash::Md5).toHex());
    micVolume = 50;
    outVolume = 80;
    autoMute = 0;
    audioExtras = {{QStringLiteral("linevolume"), QStringLiteral("5")},
                   {QStringLiteral("aec"), QStringLiteral("1")}};
    serverIp.clear();
    serverPort = 0;
    deviceInfo = QJsonObject();
    for (DevsimSip& account : sip) {
        account.values = {{"protocol", "udp"},    {"username", ""},     {"authname", ""},
                          {"password", ""},       {"displayname", ""},  {"serveraddr", ""},
                          {"serverport", "5060"}, {"proxyenable", "0"}, {"proxyaddr", ""},
                          {"proxyport", ""},      {"expires", "3600"},  {"dtmfmode", "rfc2833"},
                          {"codec", "pcmu"}};
    }
    for (int i = 0; i < 10; ++i) {
        rtpIp[i].clear();
        rtpPort[i] = 0;
        rtpEnable[i] = 0;
    }
    sipProtocol = QStringLiteral("udp");
}

// Reports the first account, in index order, that has both a user name and a server address, or an
// empty string when none does.
QString DevsimDevice::sipSummary() const {
    for (const DevsimSip& account : sip) {
        const QString user = account.values.value(QStringLiteral("username"));
        const QString host = account.values.value(QStringLiteral("serveraddr"));
        if (!user.isEmpty() && !host.isEmpty()) {
            return user + '@' + host;
        }
    }
    return QString();
}

// Later slots overwrite earlier ones, so the highest-numbered slot with an address and a positive
// port wins.
QString DevsimDevice::rtpSummary() const {
    QString summary;
    for (int i = 0; i < 10; ++i) {
        if (!rtpIp[i].isEmpty() && rtpPort[i] > 0) {
            summary = rtpIp[i] + ':' + QString::number(rtpPort[i]);
        }
    }
    return summary;
}
