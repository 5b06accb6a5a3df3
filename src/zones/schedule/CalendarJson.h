#pragma once
// The site calendar as JSON, the form the store keeps and the API sends: plans with their events,
// the weekday defaults, the date rules and the exceptions. The parser is strict (unknown members,
// wrong kinds and out-of-range numbers are refused, naming the member) and bounded (kMaxBytes, the
// counts of CalendarLimits), and a calendar it returns has no problems (SiteCalendar::problems).
// Any thread (plain values).

#include <QByteArray>
#include <QJsonObject>

#include "zones/schedule/SiteCalendar.h"

namespace CalendarJson {

constexpr qsizetype kMaxBytes = 4 * 1024 * 1024;

QJsonObject toJson(const SiteCalendar& calendar);
QByteArray toText(const SiteCalendar& calendar);
// False with *error ("rules[3].date: not a date (yyyy-MM-dd)") when text is not a whole calendar.
bool fromText(const QByteArray& text, SiteCalendar* calendar, QString* error);
bool fromJson(const QJsonObject& object, SiteCalendar* calendar, QString* error);

}  // namespace CalendarJson
