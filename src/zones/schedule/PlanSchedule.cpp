/*
 * Turns a site calendar and a clock reading into plan actions. evaluate finds today's plan, fires
 * each due event once per day by recording a text key in the caller's FiredEvents, and drops zones
 * an exception keeps quiet. leftPlaying replays today's starts and stops before the current minute
 * to find zones that would still be playing after a restart. The caller owns FiredEvents and must
 * pass the same object to every call of evaluate.
 */
#include "zones/schedule/PlanSchedule.h"

#include "zones/schedule/ZoneSchedule.h"

namespace {

// Keeps the event's zone order and lists a zone that appears twice only once.
QList<int> audibleZones(const SiteCalendar& calendar, const PlanEvent& event, const QDate& date) {
    QList<int> zones;
    for (const int id : event.targets.zones) {
        if (!calendar.isQuiet(id, date) && !zones.contains(id)) {
            zones.append(id);
        }
    }
    return zones;
}

}  // namespace

QList<PlanFiring> PlanSchedule::evaluate(const SiteCalendar& calendar, const QDateTime& now,
                                         FiredEvents& fired) {
    QList<PlanFiring> firing;
    if (!now.isValid()) {
        return firing;
    }
    const QDate today = now.date();
    // A new date starts an empty record, so yesterday's keys never block today's events.
    if (fired.day != today) {
        fired = {today, {}};
    }
    const PlanChoice choice = calendar.planOn(today);
    const DayPlan* plan = choice.hasPlan() ? calendar.plan(choice.plan) : nullptr;
    // A site-wide quiet day returns before any key is recorded, so none of its events count as
    // fired.
    if (!plan || calendar.isSiteQuiet(today)) {
        return firing;
    }
    for (const PlanEvent& event : plan->events) {
        if (!ZoneSchedule::isDue(event.time, now)) {
            continue;
        }
        // The plan name is part of the key, so the same event in another plan is recorded apart;
        // the key is stored even when every zone is quiet, so the event does not fire again later
        // in its minute.
        const QString key = plan->name + QLatin1Char('\n') + event.key();
        if (fired.keys.contains(key)) {
            continue;
        }
        fired.keys.insert(key);
        const QList<int> zones = audibleZones(calendar, event, today);
        if (!zones.isEmpty()) {
            firing.append({plan->name, event, zones});
        }
    }
    return firing;
}

QMap<int, PlanEvent> PlanSchedule::leftPlaying(const SiteCalendar& calendar, const QDateTime& now) {
    QMap<int, PlanEvent> playing;
    if (!now.isValid()) {
        return playing;
    }
    const QDate today = now.date();
    const PlanChoice choice = calendar.planOn(today);
    const DayPlan* plan = choice.hasPlan() ? calendar.plan(choice.plan) : nullptr;
    if (!plan) {
        return playing;
    }
    // Events of the current minute are the scheduler's own business.
    const QTime minute(now.time().hour(), now.time().minute());
    QMap<int, PlanEvent> last;
    for (const PlanEvent& event : plan->events) {
        const bool acts = event.action == PlanEvent::Start || event.action == PlanEvent::Stop;
        if (!acts || !event.time.isValid() || event.time >= minute) {
            continue;
        }
        for (const int id : event.targets.zones) {
            // Same times count in plan order, as the scheduler would fire them.
            if (!last.contains(id) || event.time >= last[id].time) {
                last[id] = event;
            }
        }
    }
    for (auto it = last.cbegin(); it != last.cend(); ++it) {
        const PlanEvent& event = it.value();
        if (event.action != PlanEvent::Start || calendar.isQuiet(it.key(), today)) {
            continue;
        }
        const QDateTime started(today, event.time, now.timeZone());
        // Example: a start at 08:00 with durationSeconds 600 still counts at 08:09:59 and is left
        // out from 08:10:00 on.
        if (event.durationSeconds > 0 && started.addSecs(event.durationSeconds) <= now) {
            continue;
        }
        playing.insert(it.key(), event);
    }
    return playing;
}
