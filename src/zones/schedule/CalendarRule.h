#pragma once
// A date rule of a site's calendar: a plan (or "no plan") on one date, on a range of dates (a term
// break) or on a date every year (a public holiday), and an exception ("skip today", "pause until")
// that keeps the plans quiet for the whole site or for chosen zones and ends by itself.
// Any thread (plain values).

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

struct CalendarRule {
    enum Kind { SingleDate, DateRange, YearlyDate };
    Kind kind = SingleDate;
    QDate first;    // SingleDate: the date; DateRange: its first day
    QDate last;     // DateRange: its last day (inclusive)
    int month = 0;  // YearlyDate: month and day; 29 February counts in leap years only
    int day = 0;
    int firstYear = 0;  // YearlyDate: the years it applies in; 0: open
    int lastYear = 0;
    QString plan;  // the plan's name; empty: no plan that day
    QString note;  // why ("Christmas Day"), for people

    // The rule covers date (not asking whether another rule beats it).
    bool covers(const QDate& date) const;
    // "2024-12-24", "2024-07-22..2024-09-01", "every 12-25" (with its years), for people and logs.
    QString datesText() const;
    bool operator==(const CalendarRule& other) const;
};

struct CalendarException {
    QList<int> zones;  // empty: the whole site
    QDate first;       // the first quiet day
    QDate last;        // the last quiet day: "skip today" is one day, "pause until D" ends the day before D
    QString setBy;     // who set it (an account name, "quorvactl", "window")
    QDateTime setAt;

    // In force on date for zone (an exception of the whole site holds for every zone).
    bool quietens(int zoneId, const QDate& date) const;
    bool isOver(const QDate& today) const { return last < today; }
    bool operator==(const CalendarException& other) const;
};
