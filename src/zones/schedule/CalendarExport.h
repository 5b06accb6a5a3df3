#pragma once
// Writes a calendar's date rules as an iCalendar file (.ics) for calendar programs to subscribe to
// read-only: one all-day event per rule (a range spans its days, a yearly date repeats with
// RRULE:FREQ=YEARLY), its summary the rule's note or its plan, its plan in CalendarImport's property.
// Any thread.

#include <QByteArray>
#include <QDateTime>

#include "zones/schedule/SiteCalendar.h"

class CalendarExport {
public:
    // stamp: the time of the export (DTSTAMP). Events keep their UID from one export to the next
    // while their rule is unchanged.
    static QByteArray write(const SiteCalendar& calendar, const QDateTime& stamp);
    // The summary of a rule without a note: its plan's name, or "No plan".
    static QString defaultSummary(const CalendarRule& rule);
};
