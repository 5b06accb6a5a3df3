#include "zones/schedule/ZoneSchedule.h"

namespace {

bool sameMinute(const QTime& a, const QTime& b) {
    return a.hour() == b.hour() && a.minute() == b.minute();
}

bool skippedBy(const ZoneRecord& zone, const QDateTime& last, const QDateTime& now) {
    if (!last.isValid()) {
        return false;
    }
    // A one-time schedule fires once; repeating ones once per day (a second 02:30 on a fall-back day
    // is on the same date).
    return zone.eventRepeatType == ZoneRecord::RepeatOnce || last.date() == now.date();
}

}  // namespace

QString ZoneSchedule::eventKey(const ZoneEvent& event) {
    return QString::number(event.operation) + QLatin1Char(';') + event.time.toString(QStringLiteral("HH:mm"));
}

QString ZoneSchedule::scheduleText(const ZoneRecord& zone) {
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(zone.hasFlag(ZoneRecord::FlagScheduler) ? 1 : 0)
        .arg(zone.eventRepeatType)
        .arg(zone.eventRepeat, zone.eventTime, zone.events);
}

bool ZoneSchedule::isScheduled(const ZoneRecord& zone) {
    return zone.hasFlag(ZoneRecord::FlagScheduler) && !zone.events.isEmpty();
}

bool ZoneSchedule::existsOn(const QDate& day, const QTime& time, const QTimeZone& zone) {
    if (!zone.isValid() || !zone.hasTransitions()) {
        return true;
    }
    // The local time exists if one of the day's offsets maps an instant onto it.
    const QDateTime asUtc(day, time, Qt::UTC);
    for (int daysAway : {-1, 1}) {
        const int offset = zone.offsetFromUtc(QDateTime(day.addDays(daysAway), QTime(12, 0), Qt::UTC));
        const QDateTime local = asUtc.addSecs(-offset).toTimeZone(zone);
        if (local.date() == day && sameMinute(local.time(), time)) {
            return true;
        }
    }
    return false;
}

bool ZoneSchedule::isDue(const QTime& time, const QDateTime& now) {
    if (!time.isValid() || !now.isValid()) {
        return false;
    }
    const QTime clock = now.time();
    if (sameMinute(clock, time)) {
        return true;
    }
    // Only a spring-forward gap, which lies before now on the same day, can move the event.
    const QTime minute(time.hour(), time.minute());
    if (clock < minute || now.timeSpec() == Qt::UTC || now.timeSpec() == Qt::OffsetFromUTC) {
        return false;
    }
    const QTimeZone zone = now.timeZone();
    if (!zone.isValid() || !zone.hasDaylightTime() || existsOn(now.date(), minute, zone)) {
        return false;
    }
    QTime next = minute;
    for (int i = 0; i < 24 * 60; ++i) {
        next = next.addSecs(60);
        if (next < minute) {
            return false;  // the gap runs past midnight
        }
        if (existsOn(now.date(), next, zone)) {
            return sameMinute(clock, next);
        }
    }
    return false;
}

QList<ZoneEvent> ZoneSchedule::evaluate(const ZoneRecord& zone, const QDateTime& now, FiredEvents& fired) {
    QList<ZoneEvent> firing;
    if (!isScheduled(zone) || !now.isValid() || !zone.isScheduledOn(now.date())) {
        return firing;
    }
    for (const ZoneEvent& event : zone.eventList()) {
        const QString key = eventKey(event);
        if (skippedBy(zone, fired.value(key), now) || !isDue(event.time, now)) {
            continue;
        }
        fired.insert(key, now);
        firing.append(event);
    }
    return firing;
}

bool ZoneSchedule::isLeftPlaying(const ZoneRecord& zone, const QDateTime& now, ZoneEvent* start) {
    if (!isScheduled(zone) || !now.isValid()) {
        return false;
    }
    // A spoken message belongs to its minute: hours late it would say something no longer true.
    if (zone.sourceFlag() == ZoneRecord::FlagAnnouncement) {
        return false;
    }
    // An undated one-time schedule would otherwise be recovered on every day the program starts.
    const bool onItsDay = zone.eventRepeatType == ZoneRecord::RepeatOnce ? zone.eventDate() == now.date()
                                                                         : zone.isScheduledOn(now.date());
    if (!onItsDay) {
        return false;
    }
    // Events of the current minute are the scheduler's own business.
    const QTime minute(now.time().hour(), now.time().minute());
    ZoneEvent last;
    bool found = false;
    for (const ZoneEvent& event : zone.eventList()) {
        const bool acts = event.operation == ZoneEvent::Start || event.operation == ZoneEvent::Stop;
        if (!event.isValid() || !acts || event.time >= minute) {
            continue;
        }
        if (!found || event.time >= last.time) {
            last = event;
            found = true;
        }
    }
    if (!found || last.operation != ZoneEvent::Start) {
        return false;
    }
    if (start) {
        *start = last;
    }
    return true;
}
