#pragma once
// One RTP multicast listening entry of a device (a device has ten) and its JSON form. Value type, any thread.

#include <QByteArray>
#include <QString>

class RtpSettings {
public:
    RtpSettings() = default;
    RtpSettings(int enable, const QString& rtpIP, int rtpPort)
        : enable(enable), rtpIP(rtpIP), rtpPort(rtpPort) {}
    virtual ~RtpSettings() = default;
    RtpSettings(const RtpSettings&) = default;
    RtpSettings& operator=(const RtpSettings&) = default;
    bool operator==(const RtpSettings& other) const {
        return enable == other.enable && rtpIP == other.rtpIP && rtpPort == other.rtpPort;
    }

    int enable = 0;
    QString rtpIP;  // multicast group address
    int rtpPort = 0;

    bool isValid() const { return !rtpIP.isEmpty() && rtpPort > 0; }
    void clear();

    // Reads "enable", "rtpIP" and "rtpPort" (names ignoring case) from a JSON object text; a text
    // that is not an object resets the entry. Returns false in that case.
    bool fromJson(const QByteArray& objectText);
    // {"enable": n, "rtpIP": "...", "rtpPort": n} in indented form, UTF-8.
    QByteArray toJson() const;
};
