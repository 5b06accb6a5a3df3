// The text formats of a zone row in RTP.db (events, repeat days, the one-time date, the playlist, the
// address, SIP port and expiry), read by the zone and evaluated by the scheduler at a few instants
// around a daylight-saving change.
// Input: the first byte picks the repetition and the flags; the rest is the columns' texts separated
// by 0x1E (events, eventRepeat, eventTime, files, address, sipPort, sipExpire).

#include <QTimeZone>
#include <QVariantMap>

#include "FuzzSupport.h"
#include "zones/ZoneRecord.h"
#include "zones/schedule/ZoneSchedule.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static const char* const kColumns[] = {"events",  "eventRepeat", "eventTime", "files",
                                           "address", "sipPort",     "sipExpire"};
    const QList<QByteArray> texts = FuzzSupport::bytes(data + 1, size - 1).split('\x1e');
    QVariantMap row;
    row.insert(QStringLiteral("eventRepeatType"), data[0] % 5);
    row.insert(QStringLiteral("flags"),
               (data[0] & 0x80) ? ZoneRecord::FlagScheduler | ZoneRecord::FlagFiles : ZoneRecord::FlagFiles);
    for (int i = 0; i < texts.size() && i < 7; ++i) {
        row.insert(QLatin1String(kColumns[i]), QString::fromUtf8(texts.at(i)));
    }
    const ZoneRecord zone = ZoneRecord::fromRow(row);
    (void)zone.eventList();
    (void)zone.fileList();
    (void)zone.eventDate();
    QString ip;
    int port = 0;
    (void)zone.splitAddress(&ip, &port);
    (void)zone.sipPortNumber();
    (void)zone.sipExpireSeconds();
    (void)ZoneSchedule::scheduleText(zone);

    static const QTimeZone berlin("Europe/Berlin");
    static const QDateTime instants[] = {
        QDateTime(QDate(2026, 3, 29), QTime(2, 30), Qt::UTC).toTimeZone(berlin),
        QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC).toTimeZone(berlin),
        QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC).toTimeZone(berlin),
        QDateTime(QDate(2026, 12, 31), QTime(23, 59), Qt::UTC).toTimeZone(berlin),
    };
    ZoneSchedule::FiredEvents fired;
    for (const QDateTime& now : instants) {
        (void)zone.isScheduledOn(now.date());
        if (ZoneSchedule::isScheduled(zone)) {
            (void)ZoneSchedule::evaluate(zone, now, fired);
        }
    }
    return 0;
}
