// iCalendar files into the site calendar's date rules (libical underneath), and the rules taken
// back out as an .ics file. A file that is taken must give rules the calendar accepts.
// Input: the file.

#include <QTimeZone>
#include <cstdlib>

#include "FuzzSupport.h"
#include "zones/schedule/CalendarExport.h"
#include "zones/schedule/CalendarImport.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QTimeZone berlin("Europe/Berlin");
    const QByteArray file = FuzzSupport::bytes(data, size);
    const CalendarImport::Result result =
        CalendarImport::read(file, QStringLiteral("Regular day"), berlin, size % 2);
    if (!result.ok) {
        if (result.reason.isEmpty() || !result.rules.isEmpty()) {
            abort();  // refused without a reason, or partly taken
        }
        return 0;
    }
    SiteCalendar calendar;
    calendar.rules = result.rules;
    for (const CalendarRule& rule : calendar.rules) {
        if (!SiteCalendar::ruleProblem(rule).isEmpty()) {
            abort();
        }
    }
    const QByteArray again = CalendarExport::write(calendar, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    if (!CalendarImport::read(again, QString(), berlin, true).ok) {
        abort();  // what we write we must read
    }
    return 0;
}
