#pragma once
// A day plan: a named list of timed events ("Regular day", "Half day", "Exam day") that the calendar
// puts on dates, the bounds of everything a site's calendar holds, and the checks of a plan.
// Any thread (plain values).

#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

// The size limits of a site's calendar, shared by the checks, the JSON parser and the .ics import.
namespace CalendarLimits {
constexpr int kMaxNameCharacters = 60;  // a plan's name
constexpr int kMaxPlans = 100;
constexpr int kMaxEventsPerPlan = 200;
constexpr int kMaxTargetsPerEvent = 1000;  // zones of one event
constexpr int kMaxRules = 2000;            // date rules of the calendar
constexpr int kMaxExceptions = 200;        // "skip today" and "pause until" in force or to come
constexpr int kMaxNoteCharacters = 200;    // a date rule's note (an imported event's summary)
constexpr int kMaxSetByCharacters = 64;    // who set an exception
constexpr int kMaxDurationSeconds = 24 * 3600;
constexpr int kMaxSoundNameCharacters = 255;
}  // namespace CalendarLimits

// Whom an event acts on. Zone ids today; zone groups will join as a second list.
struct PlanTargets {
    QList<int> zones;
    bool operator==(const PlanTargets& other) const { return zones == other.zones; }
};

struct PlanEvent {
    enum Action { Start, Stop, Bell, Speak };
    QTime time;  // minute of the day, local time of the site
    PlanTargets targets;
    Action action = Start;
    int durationSeconds = 0;  // Start: stops again after this long; 0: plays until stopped
    QString sound;            // Bell: the file name of a bell sound
    QString text;             // Speak: the announcement text

    bool operator==(const PlanEvent& other) const;
    // What the event does, for the fired-once bookkeeping and for people: "08:00 bell school.mp3 -> 1,2".
    QString key() const;
};

struct DayPlan {
    QString name;
    QList<PlanEvent> events;
    bool operator==(const DayPlan& other) const { return name == other.name && events == other.events; }
};

namespace DayPlanRules {

// "start", "stop", "bell", "speak"; -1 for other text.
int actionFromText(const QString& text);
QString actionText(PlanEvent::Action action);
// What is wrong with a plan name (empty, too long, control characters); empty when it is fine.
QString nameProblem(const QString& name);
// Everything wrong with plan, each naming the event ("event 3 (08:00): ..."); empty when none.
QStringList problems(const DayPlan& plan);

}  // namespace DayPlanRules
