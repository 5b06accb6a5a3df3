#pragma once
// The scheduler's rule for the day plans at one instant: which plan events fire now, on which zones.
// The plan of now's date (SiteCalendar::planOn) fires each of its events once within its minute and
// at most once per day, with the daylight-saving rules of ZoneSchedule (a time skipped by a
// spring-forward change fires in the first minute after the gap, a time that occurs twice fires the
// first time); missed minutes are not caught up. Zones kept quiet by an exception drop out.
// Pure functions of their arguments; any thread.

#include <QDateTime>
#include <QMap>
#include <QSet>

#include "zones/schedule/SiteCalendar.h"

struct PlanFiring {
    QString plan;
    PlanEvent event;
    QList<int> zones;  // the event's zones without those an exception keeps quiet
};

class PlanSchedule {
public:
    // The events that fired on one day, by plan and what they do (so an edit that moves events
    // around neither cancels one that has not fired nor repeats one that has). Forgotten when the
    // day changes.
    struct FiredEvents {
        QDate day;
        QSet<QString> keys;
    };

    // The plan events that fire at now (in the time zone of now), in the plan's order; each is
    // recorded in fired and does not fire again that day.
    static QList<PlanFiring> evaluate(const SiteCalendar& calendar, const QDateTime& now, FiredEvents& fired);
    // Restart recovery: zone id -> the start event after which the zone would be playing at now had
    // the scheduler been running (the last start or stop of today's plan on that zone before now's
    // minute is a start, and its duration, if any, has not run out). Bells and spoken texts belong to
    // their minute and never count; quiet zones neither.
    static QMap<int, PlanEvent> leftPlaying(const SiteCalendar& calendar, const QDateTime& now);
};
