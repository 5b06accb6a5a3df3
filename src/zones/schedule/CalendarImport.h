#pragma once
// Reads an iCalendar file (.ics) into date rules: each all-day event becomes a date or a range of
// dates, a yearly event (RRULE:FREQ=YEARLY on its own date) a yearly date, and a timed event (also
// with TZID and the file's VTIMEZONEs) the days it touches in the site's time zone; all name one
// chosen plan or "no plan". A damaged file, or one with something the rules cannot say, is refused
// with its line and the reason, and nothing of it is taken. Parsing is libical's.
// Any thread.

#include <QByteArray>
#include <QList>
#include <QTimeZone>

#include "zones/schedule/CalendarRule.h"

class CalendarImport {
public:
    static constexpr qsizetype kMaxBytes = 1024 * 1024;
    // Our own property on exported events: "plan:NAME" or "none".
    static constexpr const char* kPlanProperty = "X-DAY-PLAN";

    struct Result {
        bool ok = false;
        QList<CalendarRule> rules;
        int line = 0;  // of the problem (1-based); 0 when it is about the whole file
        QString reason;
        // "line 12: DTSTART is not a valid date", for people.
        QString message() const;
    };

    // The date rules of ics, naming plan (empty: no plan). With planFromFile, events that carry
    // kPlanProperty (exported by this program) keep their own plan. Timed events are placed on the
    // dates of siteZone.
    static Result read(const QByteArray& ics, const QString& plan, const QTimeZone& siteZone,
                       bool planFromFile = false);
};
