#include "device/CgiCommands.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <cmath>

#include "core/RDLog.h"
#include "device/CgiRequest.h"
#include "device/DeviceRecord.h"

namespace {

QJsonObject parseObject(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() ? document.object() : QJsonObject();
}

// "result" equal to 0 (a number, or its decimal text).
bool resultIsZero(const QJsonObject& reply) {
    const QJsonValue result = reply.value(QStringLiteral("result"));
    if (result.isDouble()) {
        return result.toDouble() == 0.0;
    }
    return result.isString() && result.toString().trimmed() == QLatin1String("0");
}

// A reply value as form or record text: strings as they are, numbers in decimal, true/false as 1/0.
QString valueText(const QJsonValue& value) {
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::floor(number) == number && std::fabs(number) < 1e15) {
            return QString::number(static_cast<qint64>(number));
        }
        return QString::number(number);
    }
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    }
    return QString();
}

QString dataText(const QJsonObject& data, const char* key) {
    return valueText(data.value(QLatin1String(key)));
}

// The devices' key of each SipSettings field.
struct SipKey {
    const char* key;
    QString SipSettings::*field;
};

const SipKey kSipKeys[] = {
    {"protocol", &SipSettings::protocol},       {"serveraddr", &SipSettings::serverHost},
    {"serverport", &SipSettings::serverPort},   {"username", &SipSettings::account},
    {"authname", &SipSettings::authName},       {"displayname", &SipSettings::displayName},
    {"password", &SipSettings::password},       {"expires", &SipSettings::expires},
    {"proxyenable", &SipSettings::proxyStatus}, {"proxyaddr", &SipSettings::proxyServer},
    {"proxyport", &SipSettings::proxyPort},
};

// The field a device key names (exact match), or nullptr.
const SipKey* sipKey(const QString& key) {
    for (const SipKey& known : kSipKeys) {
        if (key == QLatin1String(known.key)) {
            return &known;
        }
    }
    return nullptr;
}

void readSipAccount(SipSettings& s, const QJsonObject& account) {
    for (const SipKey& known : kSipKeys) {
        s.*(known.field) = dataText(account, known.key);
    }
}

// The sip.set form of one account: every key the device reported (QJsonObject keeps them sorted), ours
// where we know it, the device's own value otherwise.
QByteArray sipForm(int index, const QJsonObject& current, const SipSettings& settings) {
    QByteArray form = "id=" + QByteArray::number(index);
    for (auto it = current.begin(); it != current.end(); ++it) {
        const SipKey* known = sipKey(it.key());
        const QString value = known ? settings.*(known->field) : valueText(it.value());
        form += "&" + CgiCommands::formValue(it.key()) + "=" + CgiCommands::formValue(value);
    }
    return form;
}

// The volumes an audio.get reported, kept in the record.
void storeAudio(DeviceRecord* device, const QJsonObject& data) {
    device->setExtra(QStringLiteral("micVolume"), dataText(data, "micvolume"));
    device->setExtra(QStringLiteral("outVolume"), dataText(data, "outvolume"));
    device->setAutoMute(dataText(data, "automute").trimmed().toInt());
}

// Why a reply to a get request is of no use.
QString unreadable(const QByteArray& body, const char* request) {
    if (body.trimmed().isEmpty()) {
        return QStringLiteral("empty reply to %1").arg(QLatin1String(request));
    }
    if (!QJsonDocument::fromJson(body).isObject()) {
        return QStringLiteral("reply to %1 is not JSON").arg(QLatin1String(request));
    }
    return QStringLiteral("%1 answered without result 0").arg(QLatin1String(request));
}

}  // namespace

CgiCommands::CgiCommands(CgiRequest& http, int timeoutMs) : m_http(http), m_timeoutMs(timeoutMs) {}

QByteArray CgiCommands::formValue(const QString& value) {
    // Letters, digits and punctuation without meaning in a form stay readable for devices with simple
    // parsers; '&', '=', '+', '%', '#', blanks, quotes and everything non-ASCII are encoded.
    return value.toUtf8().toPercentEncoding(QByteArrayLiteral(":/@.!$'()*,;?[]~-_"));
}

QString CgiCommands::url(const DeviceRecord* device, const char* path) const {
    return QStringLiteral("http://%1%2").arg(device->ip, QLatin1String(path));
}

int CgiCommands::fail(const QString& reason) {
    m_lastError = reason;
    return -1;
}

bool CgiCommands::cancelled() {
    if (m_http.isCancelled()) {
        m_lastError = QStringLiteral("cancelled");
        m_lastTimeout = false;
        return true;
    }
    return false;
}

bool CgiCommands::get(const DeviceRecord* device, const char* path, QByteArray& body) {
    const int code = m_http.get(url(device, path), body, m_timeoutMs);
    m_lastTimeout = CgiRequest::isTimeout(code);
    if (!CgiRequest::succeeded(code)) {
        m_lastError = CgiRequest::describe(code);
        RDLOG("%s (%s) GET %s: %s\n", qPrintable(device->mac), qPrintable(device->ip), path,
              qPrintable(m_lastError));
        return false;
    }
    return true;
}

bool CgiCommands::getData(const DeviceRecord* device, const char* request, QJsonObject& data) {
    QByteArray body;
    const QByteArray path = QByteArrayLiteral("/cgi-bin/CGI?config=") + request;
    if (!get(device, path.constData(), body)) {
        return false;
    }
    const QJsonObject reply = parseObject(body);
    if (!resultIsZero(reply)) {
        fail(unreadable(body, request));
        return false;
    }
    data = reply.value(QStringLiteral("data")).toObject();
    return true;
}

bool CgiCommands::post(const DeviceRecord* device, const char* path, const QByteArray& form,
                       QByteArray* body) {
    QByteArray reply;
    const int code = m_http.post(url(device, path), form, reply, m_timeoutMs);
    m_lastTimeout = CgiRequest::isTimeout(code);
    if (body) {
        *body = reply;
    }
    if (!CgiRequest::succeeded(code)) {
        m_lastError = CgiRequest::describe(code);
        RDLOG("%s (%s) POST %s: %s\n", qPrintable(device->mac), qPrintable(device->ip), path,
              qPrintable(m_lastError));
        return false;
    }
    return true;
}

int CgiCommands::readOverview(DeviceRecord* device) {
    QByteArray body;
    if (!get(device, "/cgi-bin/CGI?config=overview.get", body)) {
        return -1;
    }
    const QJsonObject reply = parseObject(body);
    if (resultIsZero(reply)) {
        const QJsonObject data = reply.value(QStringLiteral("data")).toObject();
        device->uid = dataText(data, "uid");
        device->sn = dataText(data, "serialnumber");
        device->version = dataText(data, "version");
        device->netmask = dataText(data, "netmask");
        device->gateway = dataText(data, "gateway");
        device->dns1 = dataText(data, "dns1");
        device->dns2 = dataText(data, "dns2");
        device->ipMode = dataText(data, "ipMode");
        if (device->ipMode.isEmpty()) {
            device->ipMode = QStringLiteral("DHCP");
        }
        const QString name = dataText(data, "name");
        if (!name.isEmpty()) {
            device->name = name;
        }
        device->setExtra(QStringLiteral("account"), dataText(data, "account"));
        device->setExtra(QStringLiteral("sipInfo"), dataText(data, "sipInfo"));
        device->setExtra(QStringLiteral("rtpInfo"), dataText(data, "rtpInfo"));
        device->setExtra(QStringLiteral("httpPort"), dataText(data, "httpport"));
        device->setExtra(QStringLiteral("httpsPort"), dataText(data, "httpsport"));
    } else {
        m_lastError = unreadable(body, "overview.get");
    }
    if (cancelled()) {
        return -1;
    }
    if (get(device, "/cgi-bin/CGI?config=audio.get", body)) {
        const QJsonObject audio = parseObject(body);
        if (resultIsZero(audio)) {
            storeAudio(device, audio.value(QStringLiteral("data")).toObject());
        }
    }
    return 0;
}

int CgiCommands::getRtpSettings(DeviceRecord* device, QList<RtpSettings>& entries) {
    QJsonObject data;
    if (!getData(device, "rtp.get", data)) {
        return -1;  // nothing was read: reporting success would show empty entries as the device's
    }
    for (int i = 0; i < entries.size(); ++i) {
        const QStringList parts = valueText(data.value(QStringLiteral("ip%1").arg(i + 1))).split(':');
        entries[i].rtpIP = parts.value(0);
        entries[i].rtpPort = parts.value(1).toInt();
        entries[i].enable = 1;
    }
    return 0;
}

int CgiCommands::setRtpSettings(DeviceRecord* device, const QList<RtpSettings>& entries) {
    QByteArray form = "enable=1";
    for (int i = 0; i < entries.size() && i < 10; ++i) {
        const RtpSettings& entry = entries[i];
        const QString value =
            entry.rtpIP.isEmpty() ? QString() : QStringLiteral("%1:%2").arg(entry.rtpIP).arg(entry.rtpPort);
        form += "&ip" + QByteArray::number(i + 1) + "=" + formValue(value);
    }
    return post(device, "/cgi-bin/CGI?config=rtp.set", form) ? 0 : -1;
}

int CgiCommands::getSipSettings(DeviceRecord* device, SipSettings& sip0, SipSettings& sip1) {
    QJsonObject data;
    if (!getData(device, "sip.get", data)) {
        return -1;
    }
    readSipAccount(sip0, data.value(QStringLiteral("sip0")).toObject());
    readSipAccount(sip1, data.value(QStringLiteral("sip1")).toObject());
    return 0;
}

int CgiCommands::setSipSettings(DeviceRecord* device, const SipSettings& sip0, const SipSettings& sip1) {
    post(device, "/cgi-bin/CGI?config=sipadvanced.set", "protocol=" + formValue(sip0.protocol.toLower()));
    if (cancelled()) {
        return -1;
    }
    QJsonObject data;
    if (!getData(device, "sip.get", data)) {
        return -1;
    }
    if (cancelled()) {
        return -1;
    }
    // Both accounts must be written: a device that kept its first account is not reported as updated.
    const bool first = post(device, "/cgi-bin/CGI?config=sip.set",
                            sipForm(0, data.value(QStringLiteral("sip0")).toObject(), sip0));
    const QString firstError = m_lastError;
    if (cancelled()) {
        return -1;
    }
    if (!post(device, "/cgi-bin/CGI?config=sip.set",
              sipForm(1, data.value(QStringLiteral("sip1")).toObject(), sip1))) {
        return -1;
    }
    return first ? 0 : fail(firstError);
}

int CgiCommands::setDeviceVolume(DeviceRecord* device, int micVolume, int outVolume, int autoMute) {
    QJsonObject data;
    if (!getData(device, "audio.get", data)) {
        return -1;
    }
    if (cancelled()) {
        return -1;
    }
    storeAudio(device, data);
    QByteArray form;
    for (auto it = data.begin(); it != data.end(); ++it) {
        QString value = valueText(it.value());
        if (it.key().compare(QLatin1String("micvolume"), Qt::CaseInsensitive) == 0) {
            value = QString::number(micVolume);
        } else if (it.key().compare(QLatin1String("outvolume"), Qt::CaseInsensitive) == 0) {
            value = QString::number(outVolume);
        } else if (it.key().compare(QLatin1String("automute"), Qt::CaseInsensitive) == 0) {
            value = QString::number(autoMute);
        }
        if (!form.isEmpty()) {
            form += '&';
        }
        form += formValue(it.key()) + "=" + formValue(value);
    }
    return post(device, "/cgi-bin/CGI?config=audio.set", form) ? 0 : -1;
}

int CgiCommands::playVolume(DeviceRecord* device) {
    QByteArray body;
    if (get(device, "/playbeep", body)) {
        return 0;
    }
    if (cancelled()) {
        return -1;
    }
    return get(device, "/api/spkplay?action=start&fileid=10", body) ? 0 : -1;
}

int CgiCommands::setIpDhcp(DeviceRecord* device) {
    return post(device, "/cgi-bin/CGI?config=network.set", "dhcp=1") ? 0 : -1;
}

int CgiCommands::setIpStatic(DeviceRecord* device, const QString& ip, const QString& gateway,
                             const QString& netmask, const QString& dns1, const QString& dns2) {
    const QByteArray form = "dhcp=0&netip=" + formValue(ip) + "&netmask=" + formValue(netmask) +
                            "&gateway=" + formValue(gateway) + "&dns1=" + formValue(dns1) +
                            "&dns2=" + formValue(dns2);
    return post(device, "/cgi-bin/CGI?config=network.set", form) ? 0 : -1;
}

int CgiCommands::setName(DeviceRecord* device, const QString& name) {
    return post(device, "/cgi-bin/CGI?config=name.set", "name=" + formValue(name)) ? 0 : -1;
}

int CgiCommands::setAccountPassword(DeviceRecord* device, const QString& account, const QString& password,
                                    const QString& oldPassword) {
    const QByteArray form = "username=" + formValue(account) + "&password=" + formValue(password) +
                            "&password_org=" + formValue(oldPassword);
    return post(device, "/cgi-bin/CGI?config=security.set", form) ? 0 : -1;
}

int CgiCommands::resetDefault(DeviceRecord* device) {
    return post(device, "/cgi-bin/CGI?reset", "node=reset") ? 0 : -1;
}

int CgiCommands::reboot(DeviceRecord* device) {
    return post(device, "/cgi-bin/CGI?reboot", "node=reboot") ? 0 : -1;
}
