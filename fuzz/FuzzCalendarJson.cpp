// The site calendar's JSON form (plans, weekday defaults, date rules, exceptions) as the store and
// the API read it. A document that is taken must come back the same through toText.
// Input: the JSON text.

#include <cstdlib>

#include "FuzzSupport.h"
#include "zones/schedule/CalendarJson.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SiteCalendar calendar;
    QString error;
    if (!CalendarJson::fromText(FuzzSupport::bytes(data, size), &calendar, &error)) {
        if (error.isEmpty()) {
            abort();
        }
        return 0;
    }
    SiteCalendar again;
    if (!CalendarJson::fromText(CalendarJson::toText(calendar), &again, &error) || !(again == calendar)) {
        abort();
    }
    (void)calendar.planOn(QDate(2025, 2, 28));
    return 0;
}
