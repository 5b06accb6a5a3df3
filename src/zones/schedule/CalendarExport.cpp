#include "zones/schedule/CalendarExport.h"

#include <libical/ical.h>

#include <QCryptographicHash>

#include "zones/schedule/CalendarImport.h"

namespace {

icaltimetype dateValue(const QDate& date) {
    icaltimetype time = icaltime_null_date();
    time.year = date.year();
    time.month = date.month();
    time.day = date.day();
    return time;
}

// The first day of a yearly rule: in its first year (an open start: 2000, a leap year, so that
// 29 February exists), or the next year that has the day.
QDate firstOccurrence(const CalendarRule& rule) {
    for (int year = rule.firstYear ? rule.firstYear : 2000, tries = 0; tries < 8; ++year, ++tries) {
        const QDate date(year, rule.month, rule.day);
        if (date.isValid()) {
            return date;
        }
    }
    return {};
}

QByteArray uidOf(const CalendarRule& rule) {
    const QString identity = rule.datesText() + QLatin1Char('\n') + rule.plan + QLatin1Char('\n') + rule.note;
    return QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex().left(32) +
           "@quorva-audio-manager";
}

void addProperty(icalcomponent* event, const char* name, const QString& value) {
    icalproperty* property = icalproperty_new_x(value.toUtf8().constData());
    icalproperty_set_x_name(property, name);
    icalcomponent_add_property(event, property);
}

icalcomponent* eventOf(const CalendarRule& rule, const icaltimetype& stamp) {
    QDate first = rule.first;
    QDate last = rule.kind == CalendarRule::DateRange ? rule.last : rule.first;
    if (rule.kind == CalendarRule::YearlyDate) {
        first = last = firstOccurrence(rule);
    }
    if (!first.isValid() || !last.isValid()) {
        return nullptr;
    }
    icalcomponent* event = icalcomponent_new_vevent();
    icalcomponent_set_uid(event, uidOf(rule).constData());
    icalcomponent_set_dtstamp(event, stamp);
    icalcomponent_set_dtstart(event, dateValue(first));
    icalcomponent_set_dtend(event, dateValue(last.addDays(1)));  // exclusive
    const QString summary = rule.note.isEmpty() ? CalendarExport::defaultSummary(rule) : rule.note;
    icalcomponent_set_summary(event, summary.toUtf8().constData());
    icalcomponent_add_property(event, icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));
    if (rule.kind == CalendarRule::YearlyDate) {
        icalrecurrencetype repeat;
        icalrecurrencetype_clear(&repeat);
        repeat.freq = ICAL_YEARLY_RECURRENCE;
        if (rule.lastYear) {
            repeat.until = dateValue(QDate(rule.lastYear, 12, 31));
        }
        icalcomponent_add_property(event, icalproperty_new_rrule(repeat));
    }
    addProperty(event, CalendarImport::kPlanProperty,
                rule.plan.isEmpty() ? QStringLiteral("none") : QStringLiteral("plan:") + rule.plan);
    return event;
}

}  // namespace

QString CalendarExport::defaultSummary(const CalendarRule& rule) {
    return rule.plan.isEmpty() ? QStringLiteral("No plan") : rule.plan;
}

QByteArray CalendarExport::write(const SiteCalendar& calendar, const QDateTime& stamp) {
    std::unique_ptr<icalcomponent, decltype(&icalcomponent_free)> root(
        icalcomponent_vanew(ICAL_VCALENDAR_COMPONENT, icalproperty_new_version("2.0"),
                            icalproperty_new_prodid("-//Quorva Audio Manager//Site calendar//EN"),
                            icalproperty_new_calscale("GREGORIAN"),
                            icalproperty_new_method(ICAL_METHOD_PUBLISH), nullptr),
        icalcomponent_free);
    addProperty(root.get(), "X-WR-CALNAME", QStringLiteral("Day plans"));
    const icaltimetype when =
        icaltime_from_timet_with_zone(stamp.toSecsSinceEpoch(), 0, icaltimezone_get_utc_timezone());
    for (const CalendarRule& rule : calendar.rules) {
        if (icalcomponent* event = eventOf(rule, when)) {
            icalcomponent_add_component(root.get(), event);
        }
    }
    char* text = icalcomponent_as_ical_string_r(root.get());
    const QByteArray ics(text);
    icalmemory_free_buffer(text);
    return ics;
}
