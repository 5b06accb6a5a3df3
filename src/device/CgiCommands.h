#pragma once
// The device operations over a device's HTTP CGI, for devices found by the ONVIF probe. Every request
// uses the given time limit; form values are percent-encoded. Calling thread only (blocks it).

#include <QByteArray>
#include <QList>
#include <QString>

#include "device/RtpSettings.h"
#include "device/SipSettings.h"

class DeviceRecord;
class CgiRequest;
class QJsonObject;

class CgiCommands {
public:
    explicit CgiCommands(CgiRequest& http, int timeoutMs);

    // Each returns 0 on success, -1 on failure; lastError() then says why.
    int readOverview(DeviceRecord* device);
    int getRtpSettings(DeviceRecord* device, QList<RtpSettings>& entries);
    int setRtpSettings(DeviceRecord* device, const QList<RtpSettings>& entries);
    int getSipSettings(DeviceRecord* device, SipSettings& sip0, SipSettings& sip1);
    int setSipSettings(DeviceRecord* device, const SipSettings& sip0, const SipSettings& sip1);
    int setDeviceVolume(DeviceRecord* device, int micVolume, int outVolume, int autoMute);
    int playVolume(DeviceRecord* device);
    int setIpDhcp(DeviceRecord* device);
    int setIpStatic(DeviceRecord* device, const QString& ip, const QString& gateway, const QString& netmask,
                    const QString& dns1, const QString& dns2);
    int setName(DeviceRecord* device, const QString& name);
    int setAccountPassword(DeviceRecord* device, const QString& account, const QString& password,
                           const QString& oldPassword);
    int resetDefault(DeviceRecord* device);
    int reboot(DeviceRecord* device);

    QString lastError() const { return m_lastError; }
    bool lastWasTimeout() const { return m_lastTimeout; }

    // A form value: every byte outside a conservative safe set becomes %XX (UTF-8).
    static QByteArray formValue(const QString& value);

private:
    QString url(const DeviceRecord* device, const char* path) const;
    // One request; records the failure reason. True on success.
    bool get(const DeviceRecord* device, const char* path, QByteArray& body);
    // GET of "/cgi-bin/CGI?config=<request>": the reply's "data" object when its result is 0; otherwise
    // false with the reason recorded.
    bool getData(const DeviceRecord* device, const char* request, QJsonObject& data);
    bool post(const DeviceRecord* device, const char* path, const QByteArray& form,
              QByteArray* body = nullptr);
    bool cancelled();
    int fail(const QString& reason);

    CgiRequest& m_http;
    int m_timeoutMs;
    QString m_lastError;
    bool m_lastTimeout = false;
};
