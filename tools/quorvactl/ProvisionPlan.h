#pragma once
// The site file of "quorvactl provision": one CSV row per device (its MAC, then what it should become),
// read and checked as a whole before any device is touched, and compared with what a search found.
// Any thread (pure functions).

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "device/RtpSettings.h"

class DeviceRecord;

struct ProvisionRow {
    int line = 0;  // in the file, for messages
    QString mac;   // lower case, colon-separated
    bool setsName = false;
    QString name;
    QString mode;  // "dhcp", "static", or empty: the address stays
    QString ip, netmask, gateway, dns1, dns2;
    int micVolume = -1;  // -1: stays
    int outVolume = -1;
    QMap<int, RtpSettings> rtp;  // entry index 0-9 -> new entry (an empty one clears it)

    bool changesAddress() const { return !mode.isEmpty(); }
    bool changesVolume() const { return micVolume >= 0 || outVolume >= 0; }
};

namespace ProvisionPlan {

// The columns a file may have (header names, any case): mac (required), name, mode, ip, netmask, gateway,
// dns1, dns2, mic, out, rtp1 ... rtp10. An empty cell leaves that setting as it is; "off" in an rtp
// column empties the entry.
QStringList columns();

// Parses the file's text; false with one message per problem (naming its line) when anything is wrong.
bool parse(const QByteArray& text, QList<ProvisionRow>* rows, QStringList* errors);

// One CSV line split into fields (commas; double quotes around a field, "" for a quote inside).
QStringList splitLine(const QString& line);

// What the row would change on device, as readable texts ("name \"A\" -> \"B\""); current holds the
// device's ten RTP entries when the row sets any (else it is not used).
QStringList changes(const ProvisionRow& row, const DeviceRecord& device, const QList<RtpSettings>& current);

// The entries after the row's changes.
QList<RtpSettings> mergedRtp(const ProvisionRow& row, const QList<RtpSettings>& current);

// "IP:PORT" or "-" for an empty entry.
QString rtpText(const RtpSettings& entry);

}  // namespace ProvisionPlan
