/*
 * Answers which day plan runs on a date, which zones are quiet, and whether a calendar can be
 * stored. planOn scans the date rules once per kind in order of precedence, matching with covers
 * and choosing among matches of one kind with beats, and falls back to weekdayPlans;
 * PlanChoice::reason turns that answer into text. isQuiet and isSiteQuiet test the exceptions one
 * by one. problems checks the counts first, then each plan, the weekday names, each rule and each
 * exception, collecting every message rather than stopping at the first.
 */
#include "zones/schedule/SiteCalendar.h"

#include <QLocale>
#include <QSet>
#include <algorithm>

#include "core/RDLog.h"

namespace {

QString isoDate(const QDate& date) {
    return date.toString(Qt::ISODate);
}

bool validYearly(int month, int day) {
    // 2000 is a leap year: every month and day a yearly rule may name exists in it.
    return QDate(2000, month, day).isValid();
}

// Which of two rules of the same kind decides a date both cover: the shorter range, else the later one.
bool beats(const CalendarRule& candidate, const CalendarRule& current) {
    // For ranges the candidate wins when its span is no longer, so of two equally long ranges the
    // later one decides; for single and yearly dates planOn only meets the candidate after the
    // current best, so returning true makes the later one win.
    if (candidate.kind == CalendarRule::DateRange) {
        return candidate.first.daysTo(candidate.last) <= current.first.daysTo(current.last);
    }
    return true;
}

}  // namespace

// A yearly rule with firstYear and lastYear both 0 covers its day in every year; an invalid date
// is never covered.
bool CalendarRule::covers(const QDate& date) const {
    switch (kind) {
        case SingleDate:
            return date.isValid() && date == first;
        case DateRange:
            return date.isValid() && first <= date && date <= last;
        case YearlyDate:
            // 29 February exists only in leap years; in other years the rule does not apply.
            return date.isValid() && date.month() == month && date.day() == day &&
                   (firstYear == 0 || date.year() >= firstYear) && (lastYear == 0 || date.year() <= lastYear);
    }
    return false;
}

QString CalendarRule::datesText() const {
    switch (kind) {
        case SingleDate:
            return isoDate(first);
        case DateRange:
            return isoDate(first) + QStringLiteral("..") + isoDate(last);
        case YearlyDate: {
            // Month and day are padded to two digits: month 3, day 7 gives "every 03-07"; with one
            // year bound unset, that side of ".." stays empty.
            QString text = QStringLiteral("every %1-%2")
                               .arg(month, 2, 10, QLatin1Char('0'))
                               .arg(day, 2, 10, QLatin1Char('0'));
            if (firstYear || lastYear) {
                text += QStringLiteral(" (%1..%2)")
                            .arg(firstYear ? QString::number(firstYear) : QString(),
                                 lastYear ? QString::number(lastYear) : QString());
            }
            return text;
        }
    }
    return {};
}

bool CalendarRule::operator==(const CalendarRule& o) const {
    return kind == o.kind && first == o.first && last == o.last && month == o.month && day == o.day &&
           firstYear == o.firstYear && lastYear == o.lastYear && plan == o.plan && note == o.note;
}

bool CalendarException::quietens(int zoneId, const QDate& date) const {
    return first <= date && date <= last && (zones.isEmpty() || zones.contains(zoneId));
}

bool CalendarException::operator==(const CalendarException& o) const {
    return zones == o.zones && first == o.first && last == o.last && setBy == o.setBy && setAt == o.setAt;
}

QString PlanChoice::reason(const QList<CalendarRule>& rules, const QDate& date) const {
    const QString what = hasPlan() ? plan : QStringLiteral("no plan");
    // A weekday choice, or a ruleIndex that no longer points into rules, is explained by the
    // weekday name from the C locale (dayOfWeek 1 is Monday).
    if (source == Weekday || ruleIndex < 0 || ruleIndex >= rules.size()) {
        return QStringLiteral("%1 (%2)").arg(what, QLocale::c().dayName(date.dayOfWeek()));
    }
    const CalendarRule& rule = rules[ruleIndex];
    const QString kind = source == DateRange    ? QStringLiteral("range")
                         : source == YearlyDate ? QStringLiteral("yearly date")
                                                : QStringLiteral("date");
    // Gives e.g. "Half day (range first..last: note)", adding the note only when the rule has one.
    QString text = QStringLiteral("%1 (%2 %3").arg(what, kind, rule.datesText());
    if (!rule.note.isEmpty()) {
        text += QStringLiteral(": ") + rule.note;
    }
    return text + QLatin1Char(')');
}

// Returns the first plan of that name, or null; the pointer points into plans and is only good
// until plans changes.
const DayPlan* SiteCalendar::plan(const QString& name) const {
    for (const DayPlan& candidate : plans) {
        if (candidate.name == name) {
            return &candidate;
        }
    }
    return nullptr;
}

PlanChoice SiteCalendar::planOn(const QDate& date) const {
    // The kinds in order of precedence; the first kind with a rule covering date decides.
    static const CalendarRule::Kind kOrder[] = {CalendarRule::SingleDate, CalendarRule::YearlyDate,
                                                CalendarRule::DateRange};
    static const PlanChoice::Source kSources[] = {PlanChoice::SingleDate, PlanChoice::YearlyDate,
                                                  PlanChoice::DateRange};
    for (int k = 0; k < 3; ++k) {
        int found = -1;
        for (int i = 0; i < rules.size(); ++i) {
            const CalendarRule& rule = rules[i];
            // Each rule is only compared with the best so far, so one pass per kind is enough.
            if (rule.kind == kOrder[k] && rule.covers(date) && (found < 0 || beats(rule, rules[found]))) {
                found = i;
            }
        }
        if (found >= 0) {
            // ruleIndex is the rule's position in rules, which reason uses to find it again.
            return {rules[found].plan, kSources[k], found};
        }
    }
    // With no rule, weekdayPlans is indexed by dayOfWeek - 1, Monday 0 to Sunday 6; an invalid
    // date gives an empty plan, source Weekday and ruleIndex -1.
    PlanChoice choice;
    if (date.isValid()) {
        choice.plan = weekdayPlans[date.dayOfWeek() - 1];
    }
    return choice;
}

bool SiteCalendar::isQuiet(int zoneId, const QDate& date) const {
    return std::any_of(exceptions.begin(), exceptions.end(),
                       [&](const CalendarException& e) { return e.quietens(zoneId, date); });
}

// Unlike isQuiet, only exceptions without zones count: one naming every zone of the site still
// leaves this false.
bool SiteCalendar::isSiteQuiet(const QDate& date) const {
    return std::any_of(exceptions.begin(), exceptions.end(), [&](const CalendarException& e) {
        return e.zones.isEmpty() && e.first <= date && date <= e.last;
    });
}

// An exception whose last day is today stays, and is dropped from the next day on.
bool SiteCalendar::dropEnded(const QDate& today) {
    return exceptions.removeIf([&](const CalendarException& e) { return e.isOver(today); }) > 0;
}

CalendarException SiteCalendar::skipDay(const QDate& today, const QList<int>& zones, const QString& setBy,
                                        const QDateTime& setAt) {
    // "Skip today" is exactly one day: first and last are both today.
    return {zones, today, today, setBy, setAt};
}

CalendarException SiteCalendar::pauseUntil(const QDate& today, const QDate& resume, const QList<int>& zones,
                                           const QString& setBy, const QDateTime& setAt) {
    // Example: resume three days after today gives quiet days today to two days after; a resume of
    // today itself gives a last day before the first, which exceptionProblem refuses.
    return {zones, today, resume.addDays(-1), setBy, setAt};
}

// Returns only the first problem of a rule; the note is checked after the kind's own checks, so a
// bad date hides a long note.
QString SiteCalendar::ruleProblem(const CalendarRule& rule) {
    switch (rule.kind) {
        case CalendarRule::SingleDate:
            if (!rule.first.isValid()) {
                return QStringLiteral("the date is not a valid date");
            }
            break;
        case CalendarRule::DateRange:
            if (!rule.first.isValid() || !rule.last.isValid() || rule.last < rule.first) {
                return QStringLiteral("a range needs a first and a last date, the last not before the first");
            }
            break;
        case CalendarRule::YearlyDate:
            if (!validYearly(rule.month, rule.day)) {
                return QStringLiteral("%1-%2 is not a day of the year").arg(rule.month).arg(rule.day);
            }
            // Zero leaves that side open, so the order of the years is compared only when both are
            // set.
            if (rule.firstYear < 0 || rule.lastYear < 0 || rule.firstYear > 9999 || rule.lastYear > 9999 ||
                (rule.firstYear && rule.lastYear && rule.lastYear < rule.firstYear)) {
                return QStringLiteral(
                    "the years of a yearly date are 0 (open) or 1 to 9999, the last not before the first");
            }
            break;
    }
    if (rule.note.size() > CalendarLimits::kMaxNoteCharacters) {
        return QStringLiteral("the note has more than %1 characters").arg(CalendarLimits::kMaxNoteCharacters);
    }
    return {};
}

QString SiteCalendar::exceptionProblem(const CalendarException& exception) {
    if (!exception.first.isValid() || !exception.last.isValid() || exception.last < exception.first) {
        return QStringLiteral("an exception needs a first and a last day, the last not before the first");
    }
    if (exception.zones.size() > CalendarLimits::kMaxTargetsPerEvent ||
        std::any_of(exception.zones.begin(), exception.zones.end(), [](int id) { return id < 0; })) {
        return QStringLiteral("the zones of an exception are at most %1 ids, none negative")
            .arg(CalendarLimits::kMaxTargetsPerEvent);
    }
    // A setBy of only spaces counts as empty.
    if (exception.setBy.trimmed().isEmpty() || exception.setBy.size() > CalendarLimits::kMaxSetByCharacters) {
        return QStringLiteral("an exception says who set it, in at most %1 characters")
            .arg(CalendarLimits::kMaxSetByCharacters);
    }
    return {};
}

QStringList SiteCalendar::problems() const {
    QStringList found;
    if (plans.size() > CalendarLimits::kMaxPlans || rules.size() > CalendarLimits::kMaxRules ||
        exceptions.size() > CalendarLimits::kMaxExceptions) {
        found << QStringLiteral("a calendar holds at most %1 plans, %2 date rules and %3 exceptions")
                     .arg(CalendarLimits::kMaxPlans)
                     .arg(CalendarLimits::kMaxRules)
                     .arg(CalendarLimits::kMaxExceptions);
        // Counts over the limits stop the check here, so no message is built per plan, rule or
        // exception of an oversized calendar.
        return found;
    }
    QSet<QString> names;
    for (const DayPlan& p : plans) {
        for (const QString& problem : DayPlanRules::problems(p)) {
            found << QStringLiteral("plan \"%1\": %2").arg(QString::fromUtf8(logSafeText(p.name)), problem);
        }
        // Each further plan with a repeated name adds one message: three plans of one name give
        // two.
        if (names.contains(p.name)) {
            found << QStringLiteral("two plans are named \"%1\"").arg(QString::fromUtf8(logSafeText(p.name)));
        }
        names.insert(p.name);
    }
    // An empty name means "no plan" and is never unknown.
    const auto unknown = [&](const QString& name) { return !name.isEmpty() && !names.contains(name); };
    for (int d = 0; d < 7; ++d) {
        if (unknown(weekdayPlans[d])) {
            found << QStringLiteral("%1: there is no plan \"%2\"")
                         .arg(QLocale::c().dayName(d + 1), QString::fromUtf8(logSafeText(weekdayPlans[d])));
        }
    }
    for (int i = 0; i < rules.size(); ++i) {
        QString problem = ruleProblem(rules[i]);
        // A rule's plan is looked up only when the rule itself is well formed, so each rule yields
        // at most one message, numbered from 1.
        if (problem.isEmpty() && unknown(rules[i].plan)) {
            problem =
                QStringLiteral("there is no plan \"%1\"").arg(QString::fromUtf8(logSafeText(rules[i].plan)));
        }
        if (!problem.isEmpty()) {
            found << QStringLiteral("date rule %1: %2").arg(i + 1).arg(problem);
        }
    }
    for (int i = 0; i < exceptions.size(); ++i) {
        const QString problem = exceptionProblem(exceptions[i]);
        if (!problem.isEmpty()) {
            found << QStringLiteral("exception %1: %2").arg(i + 1).arg(problem);
        }
    }
    return found;
}

bool SiteCalendar::operator==(const SiteCalendar& o) const {
    return plans == o.plans && weekdayPlans == o.weekdayPlans && rules == o.rules &&
           exceptions == o.exceptions;
}
