#pragma once
// Device records for the widget tests, built the way a search fills them.

#include <QList>
#include <QString>

#include "DeviceRecord.h"

namespace uitest {

struct RecordSpec {
    QString mac;
    QString name;
    QString ip;
    QString type = QStringLiteral("KB40");
};

// A new record with one reference (the caller's).
inline DeviceRecord* makeRecord(const RecordSpec& spec) {
    auto* record = new DeviceRecord;
    record->mac = spec.mac;
    record->name = spec.name;
    record->ip = spec.ip;
    record->type = spec.type;
    record->netmask = QStringLiteral("255.255.255.0");
    record->gateway = QStringLiteral("192.168.1.1");
    record->parseMac(spec.mac);
    record->parseIp(spec.ip);
    return record;
}

inline QList<DeviceRecord*> makeRecords(const QList<RecordSpec>& specs) {
    QList<DeviceRecord*> records;
    for (const RecordSpec& spec : specs) {
        records.append(makeRecord(spec));
    }
    return records;
}

// Three devices whose addresses sort differently as text and as numbers.
inline QList<DeviceRecord*> threeDevices() {
    return makeRecords({{"02:00:00:00:00:0b", "Lobby", "192.168.1.9"},
                        {"02:00:00:00:00:0a", "hall", "192.168.1.10"},
                        {"02:00:00:00:00:0c", "Garden", "192.168.1.100"}});
}

}  // namespace uitest
