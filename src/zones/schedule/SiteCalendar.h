#pragma once
// A site's year: its day plans, the default plan of each weekday, the date rules and the exceptions,
// and the answer to "which plan runs on date D, and why". A single date beats a yearly date, a yearly
// date beats a range, a range beats the weekday default; among ranges the shorter one wins, among
// rules of one kind otherwise the later one in the list.
// Any thread (plain values; const functions are pure).

#include <QStringList>
#include <array>

#include "zones/schedule/CalendarRule.h"
#include "zones/schedule/DayPlan.h"

struct PlanChoice {
    enum Source { Weekday, SingleDate, YearlyDate, DateRange };
    QString plan;  // empty: no plan that day
    Source source = Weekday;
    int ruleIndex = -1;  // the rule that decided (not for Weekday)

    bool hasPlan() const { return !plan.isEmpty(); }
    // "Half day (date rule 2024-12-23)", "no plan (every 12-25: Christmas Day)", "Regular day (Monday)".
    QString reason(const QList<CalendarRule>& rules, const QDate& date) const;
};

class SiteCalendar {
public:
    QList<DayPlan> plans;
    std::array<QString, 7> weekdayPlans;  // Monday first; empty: no plan on that weekday
    QList<CalendarRule> rules;
    QList<CalendarException> exceptions;

    const DayPlan* plan(const QString& name) const;
    // Which plan runs on date and which rule (or weekday) decided it.
    PlanChoice planOn(const QDate& date) const;
    // The exceptions keep zoneId's plan events quiet on date.
    bool isQuiet(int zoneId, const QDate& date) const;
    // The whole site is quiet on date (an exception without zones).
    bool isSiteQuiet(const QDate& date) const;
    // Exceptions that are over by today are dropped (they end by themselves); true when any was.
    bool dropEnded(const QDate& today);

    // "skip today" and "pause until resume" (plans run again on resume) for zones (empty: the site).
    static CalendarException skipDay(const QDate& today, const QList<int>& zones, const QString& setBy,
                                     const QDateTime& setAt);
    static CalendarException pauseUntil(const QDate& today, const QDate& resume, const QList<int>& zones,
                                        const QString& setBy, const QDateTime& setAt);

    // Everything that keeps the calendar from being stored, each naming what it is about; empty when none.
    QStringList problems() const;
    static QString ruleProblem(const CalendarRule& rule);
    static QString exceptionProblem(const CalendarException& exception);

    bool operator==(const SiteCalendar& other) const;
};
