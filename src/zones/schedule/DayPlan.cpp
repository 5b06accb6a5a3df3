/*
 * Checks and text forms for day plans and their events. eventProblems collects every fault of one
 * event, and DayPlanRules::problems runs it over each event of a plan after checking the plan's
 * name with nameProblem, prefixing each fault with the event's one-based number and its time.
 * PlanEvent::key and actionText both read the shared action name table, whose order follows the
 * Action enum, so an action's value is its index in that table.
 */
#include "zones/schedule/DayPlan.h"

#include <algorithm>

#include "core/RDLog.h"
#include "zones/ZoneRules.h"

namespace {

// Indexed by PlanEvent::Action: Start 0, Stop 1, Bell 2, Speak 3; actionFromText returns these
// indexes and actionText reads them, so the order must match the enum.
const char* const kActionNames[] = {"start", "stop", "bell", "speak"};

// True for any code below a space (tab and line breaks included) and for DEL.
bool hasControl(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString soundProblem(const QString& sound) {
    if (sound.isEmpty()) {
        return QStringLiteral("a bell event needs the file name of a bell sound");
    }
    // Only a name inside the sounds folder: no path may reach other files.
    if (hasControl(sound) || sound.contains(QLatin1Char('/')) || sound.contains(QLatin1Char('\\')) ||
        sound == QLatin1String(".") || sound == QLatin1String("..") ||
        sound.size() > CalendarLimits::kMaxSoundNameCharacters) {
        return QStringLiteral("\"%1\" is not the file name of a bell sound")
            .arg(QString::fromUtf8(logSafeText(sound)));
    }
    return {};
}

// Reports every fault of the event, except among the zone checks: the else-if chain gives only
// one, so an empty list hides the count and sign checks.
QStringList eventProblems(const PlanEvent& event) {
    QStringList found;
    // A time with seconds, such as 08:00:30, is refused, so the HH:mm form used by key and by the
    // messages loses nothing.
    if (!event.time.isValid() || event.time.second() != 0 || event.time.msec() != 0) {
        found << QStringLiteral("the time is not a minute of the day (HH:mm)");
    }
    if (event.targets.zones.isEmpty()) {
        found << QStringLiteral("it acts on no zone");
    } else if (event.targets.zones.size() > CalendarLimits::kMaxTargetsPerEvent) {
        found << QStringLiteral("it acts on %1 zones; at most %2 are allowed")
                     .arg(event.targets.zones.size())
                     .arg(CalendarLimits::kMaxTargetsPerEvent);
    } else if (std::any_of(event.targets.zones.begin(), event.targets.zones.end(),
                           [](int id) { return id < 0; })) {
        found << QStringLiteral("a zone id is negative");
    }
    // Example: a bell with durationSeconds 30 is refused, as is a start with 86401; a start with
    // 86400 passes.
    if (event.durationSeconds < 0 || event.durationSeconds > CalendarLimits::kMaxDurationSeconds ||
        (event.durationSeconds > 0 && event.action != PlanEvent::Start)) {
        found << QStringLiteral("a duration is 0 to %1 seconds and only for a start")
                     .arg(CalendarLimits::kMaxDurationSeconds);
    }
    if (event.action == PlanEvent::Bell) {
        const QString problem = soundProblem(event.sound);
        if (!problem.isEmpty()) {
            found << problem;
        }
    } else if (!event.sound.isEmpty()) {
        found << QStringLiteral("only a bell event plays a sound");
    }
    if (event.action == PlanEvent::Speak) {
        // announceTextProblem is asked first, but its answer only counts when the text is not
        // blank, so a blank text gets the plainer message.
        const QString problem = ZoneRules::announceTextProblem(event.text);
        if (event.text.trimmed().isEmpty()) {
            found << QStringLiteral("a speak event needs a text");
        } else if (!problem.isEmpty()) {
            found << problem;
        }
    } else if (!event.text.isEmpty()) {
        found << QStringLiteral("only a speak event has a text");
    }
    return found;
}

}  // namespace

bool PlanEvent::operator==(const PlanEvent& other) const {
    return time == other.time && targets == other.targets && action == other.action &&
           durationSeconds == other.durationSeconds && sound == other.sound && text == other.text;
}

// Builds e.g. "08:00 start 600s -> 3,5" for a 600-second start on zones 3 and 5; zones keep their
// list order, so the same zones in another order give another key.
QString PlanEvent::key() const {
    QStringList zones;
    for (const int id : targets.zones) {
        zones << QString::number(id);
    }
    QString key =
        time.toString(QStringLiteral("HH:mm")) + QLatin1Char(' ') + DayPlanRules::actionText(action);
    if (durationSeconds > 0) {
        key += QStringLiteral(" %1s").arg(durationSeconds);
    }
    if (!sound.isEmpty()) {
        key += QLatin1Char(' ') + sound;
    }
    if (!text.isEmpty()) {
        key += QStringLiteral(" \"%1\"").arg(text);
    }
    return key + QStringLiteral(" -> ") + zones.join(QLatin1Char(','));
}

namespace DayPlanRules {

int actionFromText(const QString& text) {
    for (int i = 0; i < 4; ++i) {
        if (text == QLatin1String(kActionNames[i])) {
            return i;
        }
    }
    return -1;
}

QString actionText(PlanEvent::Action action) {
    // The clamp keeps any value inside the table: 7 becomes 3 ("speak") and -1 becomes 0
    // ("start").
    return QString::fromLatin1(kActionNames[std::clamp(int(action), 0, 3)]);
}

QString nameProblem(const QString& name) {
    if (name.trimmed().isEmpty()) {
        return QStringLiteral("a plan needs a name");
    }
    // The trimmed() comparison refuses leading or trailing white space; blank names were answered
    // above, so this message is only for non-blank ones.
    if (name.size() > CalendarLimits::kMaxNameCharacters || hasControl(name) || name.trimmed() != name) {
        return QStringLiteral(
                   "the plan name \"%1\" is not 1 to %2 characters without line breaks or outer spaces")
            .arg(QString::fromUtf8(logSafeText(name)))
            .arg(CalendarLimits::kMaxNameCharacters);
    }
    return {};
}

QStringList problems(const DayPlan& plan) {
    QStringList found;
    const QString name = nameProblem(plan.name);
    if (!name.isEmpty()) {
        found << name;
    }
    if (plan.events.size() > CalendarLimits::kMaxEventsPerPlan) {
        found << QStringLiteral("the plan has %1 events; at most %2 are allowed")
                     .arg(plan.events.size())
                     .arg(CalendarLimits::kMaxEventsPerPlan);
        // An oversized plan stops here, so no per-event messages are built for it.
        return found;
    }
    for (int i = 0; i < plan.events.size(); ++i) {
        const PlanEvent& event = plan.events[i];
        for (const QString& problem : eventProblems(event)) {
            found << QStringLiteral("event %1 (%2): %3")
                         .arg(i + 1)
                         .arg(event.time.isValid() ? event.time.toString(QStringLiteral("HH:mm"))
                                                   : QStringLiteral("-"),
                              problem);
        }
    }
    return found;
}

}  // namespace DayPlanRules
