#pragma once
// The scheduler's rule for one zone at one instant: which of the zone's events fire now. A zone's
// events fire on the days its repetition selects, each event once within its minute ("HH:mm" local
// time) and at most once per day (once at all for a one-time schedule). Across daylight-saving
// changes an event fires once per day too: a time that does not exist on a spring-forward day fires
// in the first minute after the gap; a time that occurs twice on a fall-back day fires the first time.
// Missed minutes (the program was not running) are not caught up.
// Pure functions of their arguments; any thread.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QTime>
#include <QTimeZone>

#include "zones/ZoneRecord.h"

class ZoneSchedule {
public:
    // What an event is (its operation and time, eventKey) -> the instant it last fired, for one zone.
    // Keyed by what the event does rather than by its line, so that an edit which moves lines around
    // neither cancels an event that has not fired today nor repeats one that has.
    using FiredEvents = QMap<QString, QDateTime>;

    // "operation;HH:mm" of an event.
    static QString eventKey(const ZoneEvent& event);
    // The schedule as the scheduler sees it (flag, repetition, days, date, events): when this
    // changes, the zone's fired events are forgotten.
    static QString scheduleText(const ZoneRecord& zone);

    // The zone takes part in scheduling: the "Scheduler" flag and at least one event line.
    static bool isScheduled(const ZoneRecord& zone);
    // The events of zone that fire at now (in the time zone of now), in line order. Each one is
    // recorded in fired with now, whatever its operation; recorded events do not fire again that day
    // (a one-time schedule: not at all until fired is cleared).
    static QList<ZoneEvent> evaluate(const ZoneRecord& zone, const QDateTime& now, FiredEvents& fired);
    // An event at time of day `time` is due at now: now is in that minute, or that minute does not
    // exist today and now is in the first minute after the gap.
    static bool isDue(const QTime& time, const QDateTime& now);
    // Restart recovery: true when the last of the zone's events today before now's minute is a start
    // (with no later stop), so that the zone would be playing had the scheduler been running; that
    // start goes into *start. A one-time schedule counts only on its (valid) date. Events at the same
    // time count in line order, as the scheduler would fire them. An announcement zone never counts:
    // it speaks once, at its time.
    static bool isLeftPlaying(const ZoneRecord& zone, const QDateTime& now, ZoneEvent* start = nullptr);
    // The local time exists on day in zone (it is not skipped by a daylight-saving change).
    static bool existsOn(const QDate& day, const QTime& time, const QTimeZone& zone);
};
