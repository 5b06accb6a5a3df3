#pragma once
// Device records for the widget tests, built the way a search fills them.

#include <QList>
#include <QString>

#include "device/DeviceRecord.h"

namespace uitest {

struct RecordFields {
    QString mac;
    QString name;
    QString ip;
    QString type = QStringLiteral("KB40");
};

// A new record with one reference (the caller's).
inline DeviceRecord* makeRecord(const RecordFields& fields) {
    auto* record = new DeviceRecord;
    record->mac = fields.mac;
    record->name = fields.name;
    record->ip = fields.ip;
    record->type = fields.type;
    record->netmask = QStringLiteral("255.255.255.0");
    record->gateway = QStringLiteral("192.168.1.1");
    record->parseMac(fields.mac);
    record->parseIp(fields.ip);
    return record;
}

inline QList<DeviceRecord*> makeRecords(const QList<RecordFields>& list) {
    QList<DeviceRecord*> records;
    for (const RecordFields& fields : list) {
        records.append(makeRecord(fields));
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
