#include "zones/ZoneRecord.h"

#include <QDateTime>

namespace {

// Digits at text[from, from + count) as a number, or -1. ASCII digits only, as Qt's own format parser.
int digits(const QString& text, int from, int count) {
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return -1;
        }
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// "HH:mm" or "HH:mm:ss" (two digits each), parsed by hand: Qt's format parser consults the system
// time zone on every call, and the scheduler parses every event line every few seconds.
QTime clockTime(const QString& text, bool withSeconds) {
    if (text.size() != (withSeconds ? 8 : 5) || text.at(2) != QLatin1Char(':') ||
        (withSeconds && text.at(5) != QLatin1Char(':'))) {
        return {};
    }
    const int hour = digits(text, 0, 2);
    const int minute = digits(text, 3, 2);
    const int second = withSeconds ? digits(text, 6, 2) : 0;
    return QTime::isValid(hour, minute, second) ? QTime(hour, minute, second) : QTime();
}

}  // namespace

void ZoneRecord::setFlag(int bit, bool on) {
    flags &= ~bit;
    if (on) {
        flags |= bit;
    }
}

int ZoneRecord::sourceFlag() const {
    for (int bit : {FlagDevice, FlagFiles, FlagStream, FlagSound, FlagAnnouncement}) {
        if (hasFlag(bit)) {
            return bit;
        }
    }
    return 0;
}

bool ZoneRecord::splitAddress(QString* ip, int* port) const {
    const QStringList parts = address.split(QLatin1Char(':'));
    if (parts.size() != 2) {
        return false;
    }
    bool ok = false;
    const int number = parts.at(1).trimmed().toInt(&ok);
    if (!ok || number < 1 || number > 65535 || parts.at(0).trimmed().isEmpty()) {
        return false;
    }
    if (ip) {
        *ip = parts.at(0).trimmed();
    }
    if (port) {
        *port = number;
    }
    return true;
}

QDate ZoneRecord::eventDate() const {
    // Date and time parsed apart: a local date-time would consult the system time zone on every
    // scheduler pass.
    const QStringList parts = eventTime.split(QLatin1Char(' '));
    if (parts.size() != 2 || !clockTime(parts.at(1), true).isValid()) {
        return {};
    }
    const QString& day = parts.at(0);
    if (day.size() != 10 || day.at(4) != QLatin1Char('-') || day.at(7) != QLatin1Char('-')) {
        return {};
    }
    const int year = digits(day, 0, 4);
    const int month = digits(day, 5, 2);
    const int dayOfMonth = digits(day, 8, 2);
    return year < 0 || month < 0 || dayOfMonth < 0 ? QDate() : QDate(year, month, dayOfMonth);
}

bool ZoneRecord::isScheduledOn(const QDate& day) const {
    switch (eventRepeatType) {
        case RepeatOnce: {
            const QDate date = eventDate();
            return !date.isValid() || date == day;
        }
        case RepeatDaily:
            return true;
        case RepeatWeekly:
            return repeatDays().contains(day.dayOfWeek());
        case RepeatMonthly:
            return repeatDays().contains(day.day());
        default:
            return false;
    }
}

int ZoneRecord::positiveOr(const QString& text, int fallback) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && value >= 1 ? value : fallback;
}

int ZoneRecord::sipPortNumber() const {
    return positiveOr(sipPort, 5060);
}

int ZoneRecord::sipExpireSeconds() const {
    return positiveOr(sipExpire, 3600);
}

QString ZoneRecord::formatFiles(const QStringList& paths) {
    QString text;
    for (const QString& path : paths) {
        if (!path.isEmpty()) {
            text += path + QLatin1Char('\n');
        }
    }
    return text;
}

QStringList ZoneRecord::parseFiles(const QString& text) {
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

ZoneEvent ZoneRecord::parseEvent(const QString& line, int index) {
    ZoneEvent event;
    event.index = index;
    const QStringList fields = line.split(QLatin1Char(';'));
    event.operation = fields.value(0).trimmed().toInt();  // not a number: 0
    if (fields.size() >= 2) {
        event.time = clockTime(fields.at(1).trimmed(), false);
    }
    return event;
}

QList<ZoneEvent> ZoneRecord::parseEvents(const QString& text) {
    QList<ZoneEvent> events;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int i = 0; i < lines.size(); ++i) {
        events.append(parseEvent(lines.at(i), i));
    }
    return events;
}

QList<int> ZoneRecord::parseRepeatDays(const QString& text) {
    QList<int> days;
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int day = part.trimmed().toInt(&ok);
        if (ok) {
            days.append(day);
        }
    }
    return days;
}

ZoneRecord ZoneRecord::fromRow(const QVariantMap& row) {
    ZoneRecord zone;
    const auto text = [&](const char* column, QString& field) {
        if (row.contains(QLatin1String(column)) && !row.value(QLatin1String(column)).isNull()) {
            field = row.value(QLatin1String(column)).toString();
        }
    };
    const auto number = [&](const char* column, int& field) {
        const QVariant cell = row.value(QLatin1String(column));
        if (cell.isNull()) {  // a column added by an upgrade, or never set
            return;
        }
        bool ok = false;
        const int value = cell.toInt(&ok);
        if (ok) {
            field = value;
        }
    };
    number("id", zone.id);
    number("sortIndex", zone.sortIndex);
    text("name", zone.name);
    text("address", zone.address);
    number("codec", zone.codec);
    text("files", zone.files);
    number("filesLoops", zone.filesLoops);
    text("deviceId", zone.deviceId);
    text("deviceName", zone.deviceName);
    number("deviceType", zone.deviceType);
    text("streamUrl", zone.streamUrl);
    text("sipServer", zone.sipServer);
    text("sipPort", zone.sipPort);
    text("sipAccount", zone.sipAccount);
    text("sipAuthId", zone.sipAuthId);
    text("sipPassword", zone.sipPassword);
    text("sipName", zone.sipName);
    text("sipExpire", zone.sipExpire);
    number("sipProxyEnable", zone.sipProxyEnable);
    text("sipProxyServer", zone.sipProxyServer);
    text("sipProxyPort", zone.sipProxyPort);
    number("soundLoopType", zone.soundLoopType);
    text("soundPath", zone.soundPath);
    number("soundDuration", zone.soundDuration);
    number("soundLoops", zone.soundLoops);
    number("eventRepeatType", zone.eventRepeatType);
    text("eventRepeat", zone.eventRepeat);
    text("eventTime", zone.eventTime);
    text("events", zone.events);
    number("flags", zone.flags);
    text("talkChime", zone.talkChime);
    text("announceText", zone.announceText);
    text("announceVoice", zone.announceVoice);
    return zone;
}
