/*
 * Converts a SiteCalendar to and from JSON with the members plans, weekdays, rules and exceptions.
 * Writing goes from toJson through eventJson, ruleJson and idArray. Reading goes from fromText,
 * which checks size and syntax, to fromJson, which drives a Reader. Reader's methods check each
 * member's type, range and allowed names, and the first failure is kept with a path such as
 * "plans[2].events[0].time". After every member has been read, fromJson runs
 * SiteCalendar::problems(). The caller's calendar is replaced only when both stages pass, so a
 * failed read leaves it as it was.
 */
#include "zones/schedule/CalendarJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <cmath>

namespace CalendarJson {

namespace {

// ruleJson indexes this with rule.kind, so the order has to follow CalendarRule's kind values.
// Reader::rule maps the same three names back to SingleDate, DateRange and YearlyDate.
const char* const kKinds[] = {"date", "range", "yearly"};
// This format is used both ways, so seconds are not written: an event at 07:30:15 reads back as
// 07:30.
const QString kTimeFormat = QStringLiteral("HH:mm");
// UTF-16 units of a text of at most 2000 characters; the plan checks count the characters.
constexpr int kMaxTextUnits = 2 * 2000;

// Keeps the ids in their given order, duplicates included; an empty list gives an empty array.
QJsonArray idArray(const QList<int>& ids) {
    QJsonArray array;
    for (const int id : ids) {
        array.append(id);
    }
    return array;
}

// The optional members are written only when set: durationSeconds only above 0, and sound and text
// only when non-empty. On reading, Reader::text and Reader::number leave absent members untouched.
QJsonObject eventJson(const PlanEvent& event) {
    QJsonObject object{{"time", event.time.toString(kTimeFormat)},
                       {"zones", idArray(event.targets.zones)},
                       {"action", DayPlanRules::actionText(event.action)}};
    if (event.durationSeconds > 0) {
        object.insert("durationSeconds", event.durationSeconds);
    }
    if (!event.sound.isEmpty()) {
        object.insert("sound", event.sound);
    }
    if (!event.text.isEmpty()) {
        object.insert("text", event.text);
    }
    return object;
}

// The plan is always written, even when empty. A yearly rule carries month, day, firstYear and
// lastYear and no dates, a single date carries first, and a range carries first and last. For
// example, yearly month 12 day 25 gives {"kind":"yearly","plan":…,"month":12,"day":25,…}.
QJsonObject ruleJson(const CalendarRule& rule) {
    QJsonObject object{{"kind", kKinds[rule.kind]}, {"plan", rule.plan}};
    if (rule.kind == CalendarRule::YearlyDate) {
        object.insert("month", rule.month);
        object.insert("day", rule.day);
        object.insert("firstYear", rule.firstYear);
        object.insert("lastYear", rule.lastYear);
    } else {
        object.insert("first", rule.first.toString(Qt::ISODate));
    }
    if (rule.kind == CalendarRule::DateRange) {
        object.insert("last", rule.last.toString(Qt::ISODate));
    }
    if (!rule.note.isEmpty()) {
        object.insert("note", rule.note);
    }
    return object;
}

// Reads one JSON object after another, remembering the first error with the member's path.
class Reader {
public:
    // Stays empty until the first fail; later failures do not overwrite it, so the message
    // describes the earliest problem in reading order.
    QString error;

    // Always returns false, so a reader can write "return fail(...)" or end a chain of && with it.
    bool fail(const QString& path, const QString& what) {
        if (error.isEmpty()) {
            error = path + QStringLiteral(": ") + what;
        }
        return false;
    }

    // Unknown keys are checked before missing ones, so an object that has both reports the unknown
    // key. QJsonObject iterates in key order, so the first unknown key alphabetically is the one
    // named.
    bool members(const QJsonObject& object, const QString& path, const QStringList& required,
                 const QStringList& optional) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!required.contains(it.key()) && !optional.contains(it.key())) {
                return fail(path + QLatin1Char('.') + it.key(), QStringLiteral("unknown member"));
            }
        }
        for (const QString& name : required) {
            if (!object.contains(name)) {
                return fail(path + QLatin1Char('.') + name, QStringLiteral("missing"));
            }
        }
        return true;
    }

    // An absent (undefined) value is accepted and leaves *out as it was, which is how optional
    // members keep their defaults. Required ones are caught earlier by members. A JSON null is not
    // undefined and fails. size() counts UTF-16 units.
    bool text(const QJsonValue& value, const QString& path, int maxCharacters, QString* out) {
        if (value.isUndefined()) {
            return true;
        }
        if (!value.isString() || value.toString().size() > maxCharacters) {
            return fail(path, QStringLiteral("not a text of at most %1 characters").arg(maxCharacters));
        }
        *out = value.toString();
        return true;
    }

    // The range is checked on the double before the int cast, so 3e10 fails instead of
    // overflowing. floor rejects fractions: 2.0 is read as 2, and 2.5 fails. Absent values are
    // accepted as in text.
    bool number(const QJsonValue& value, const QString& path, int min, int max, int* out) {
        if (value.isUndefined()) {
            return true;
        }
        const double d = value.toDouble(NAN);
        if (!value.isDouble() || d != std::floor(d) || d < min || d > max) {
            return fail(path, QStringLiteral("not a whole number from %1 to %2").arg(min).arg(max));
        }
        *out = int(d);
        return true;
    }

    // Unlike text and number, this does not skip an absent value: it converts to an empty string,
    // which gives an invalid date and fails. It is therefore used only for required members. The
    // ten-character check demands the full yyyy-MM-dd form.
    bool date(const QJsonValue& value, const QString& path, QDate* out) {
        *out = QDate::fromString(value.toString(), Qt::ISODate);
        if (!value.isString() || !out->isValid() || value.toString().size() != 10) {
            return fail(path, QStringLiteral("not a date (yyyy-MM-dd)"));
        }
        return true;
    }

    // An absent value is not an array and fails, so every list read through here is required. The
    // size limit applies before the items are read.
    bool array(const QJsonValue& value, const QString& path, int maxItems, QJsonArray* out) {
        if (!value.isArray() || value.toArray().size() > maxItems) {
            return fail(path, QStringLiteral("not a list of at most %1 items").arg(maxItems));
        }
        *out = value.toArray();
        return true;
    }

    // Each id must be a whole number from 0 to INT_MAX. Items are appended in order, so a failure
    // at item 3 leaves items 0 to 2 already in *out.
    bool ids(const QJsonValue& value, const QString& path, QList<int>* out) {
        QJsonArray items;
        if (!array(value, path, CalendarLimits::kMaxTargetsPerEvent, &items)) {
            return false;
        }
        for (int i = 0; i < items.size(); ++i) {
            int id = 0;
            if (!number(items[i], QStringLiteral("%1[%2]").arg(path).arg(i), 0, INT_MAX, &id)) {
                return false;
            }
            out->append(id);
        }
        return true;
    }

    bool object(const QJsonValue& value, const QString& path, QJsonObject* out) {
        if (!value.isObject()) {
            return fail(path, QStringLiteral("not an object"));
        }
        *out = value.toObject();
        return true;
    }

    // The chain stops at the first failing step. time and action are first limited to 5 and 10
    // characters as plain text and only then parsed. Zones are appended straight into
    // event->targets.zones.
    bool event(const QJsonValue& value, const QString& path, PlanEvent* event) {
        QJsonObject o;
        QString time;
        QString action;
        if (!object(value, path, &o) ||
            !members(o, path, {"time", "zones", "action"}, {"durationSeconds", "sound", "text"}) ||
            !text(o.value(QLatin1String("time")), path + ".time", 5, &time) ||
            !text(o.value(QLatin1String("action")), path + ".action", 10, &action) ||
            !ids(o.value(QLatin1String("zones")), path + ".zones", &event->targets.zones) ||
            !number(o.value(QLatin1String("durationSeconds")), path + ".durationSeconds", 0,
                    CalendarLimits::kMaxDurationSeconds, &event->durationSeconds) ||
            !text(o.value(QLatin1String("sound")), path + ".sound", CalendarLimits::kMaxSoundNameCharacters,
                  &event->sound) ||
            !text(o.value(QLatin1String("text")), path + ".text", kMaxTextUnits, &event->text)) {
            return false;
        }
        // time cannot be absent here because members required it, and it is at most five
        // characters.
        event->time = QTime::fromString(time, kTimeFormat);
        if (!event->time.isValid()) {
            return fail(path + ".time", QStringLiteral("not a time of day (HH:mm)"));
        }
        // A negative result means the text names none of the known actions.
        const int kind = DayPlanRules::actionFromText(action);
        if (kind < 0) {
            return fail(path + ".action", QStringLiteral("not start, stop, bell or speak"));
        }
        event->action = PlanEvent::Action(kind);
        return true;
    }

    // Both name and events are required. Events are read in order, so an error names its index,
    // for example "plans[1].events[4].action: not start, stop, bell or speak".
    bool plan(const QJsonValue& value, const QString& path, DayPlan* plan) {
        QJsonObject o;
        QJsonArray events;
        if (!object(value, path, &o) || !members(o, path, {"name", "events"}, {}) ||
            !text(o.value(QLatin1String("name")), path + ".name", CalendarLimits::kMaxNameCharacters,
                  &plan->name) ||
            !array(o.value(QLatin1String("events")), path + ".events", CalendarLimits::kMaxEventsPerPlan,
                   &events)) {
            return false;
        }
        for (int i = 0; i < events.size(); ++i) {
            PlanEvent event;
            if (!this->event(events[i], QStringLiteral("%1.events[%2]").arg(path).arg(i), &event)) {
                return false;
            }
            plan->events.append(event);
        }
        return true;
    }

    // kind is read first because the allowed members depend on it. If kind is missing, text leaves
    // it empty, and the read ends at the "not date, range or yearly" failure.
    bool rule(const QJsonValue& value, const QString& path, CalendarRule* rule) {
        QJsonObject o;
        QString kind;
        if (!object(value, path, &o) || !text(o.value(QLatin1String("kind")), path + ".kind", 10, &kind)) {
            return false;
        }
        const QStringList optional = {"plan", "note"};
        // Both checks run before members, and fail keeps the first message. A too-long plan or
        // note is therefore reported even when the object also has an unknown member.
        const bool common = text(o.value(QLatin1String("plan")), path + ".plan",
                                 CalendarLimits::kMaxNameCharacters, &rule->plan) &&
                            text(o.value(QLatin1String("note")), path + ".note",
                                 CalendarLimits::kMaxNoteCharacters, &rule->note);
        if (kind == QLatin1String("date")) {
            rule->kind = CalendarRule::SingleDate;
            return members(o, path, {"kind", "first"}, optional) && common &&
                   date(o.value(QLatin1String("first")), path + ".first", &rule->first);
        }
        if (kind == QLatin1String("range")) {
            rule->kind = CalendarRule::DateRange;
            return members(o, path, {"kind", "first", "last"}, optional) && common &&
                   date(o.value(QLatin1String("first")), path + ".first", &rule->first) &&
                   date(o.value(QLatin1String("last")), path + ".last", &rule->last);
        }
        if (kind == QLatin1String("yearly")) {
            rule->kind = CalendarRule::YearlyDate;
            // firstYear and lastYear are optional, from 0 to 9999, and keep the rule's values when
            // absent. day is checked only against 1 to 31 here, so month 2 day 30 passes this
            // step.
            return members(o, path, {"kind", "month", "day"},
                           optional + QStringList{"firstYear", "lastYear"}) &&
                   common && number(o.value(QLatin1String("month")), path + ".month", 1, 12, &rule->month) &&
                   number(o.value(QLatin1String("day")), path + ".day", 1, 31, &rule->day) &&
                   number(o.value(QLatin1String("firstYear")), path + ".firstYear", 0, 9999,
                          &rule->firstYear) &&
                   number(o.value(QLatin1String("lastYear")), path + ".lastYear", 0, 9999, &rule->lastYear);
        }
        return fail(path + ".kind", QStringLiteral("not date, range or yearly"));
    }

    // setAt is optional. When it is absent, the empty string gives an invalid QDateTime, which is
    // accepted. When it is present but not ISO 8601, the read fails.
    bool exception(const QJsonValue& value, const QString& path, CalendarException* exception) {
        QJsonObject o;
        QString setAt;
        if (!object(value, path, &o) || !members(o, path, {"zones", "first", "last", "setBy"}, {"setAt"}) ||
            !ids(o.value(QLatin1String("zones")), path + ".zones", &exception->zones) ||
            !date(o.value(QLatin1String("first")), path + ".first", &exception->first) ||
            !date(o.value(QLatin1String("last")), path + ".last", &exception->last) ||
            !text(o.value(QLatin1String("setBy")), path + ".setBy", CalendarLimits::kMaxSetByCharacters,
                  &exception->setBy) ||
            !text(o.value(QLatin1String("setAt")), path + ".setAt", 40, &setAt)) {
            return false;
        }
        exception->setAt = QDateTime::fromString(setAt, Qt::ISODate);
        if (!setAt.isEmpty() && !exception->setAt.isValid()) {
            return fail(path + ".setAt", QStringLiteral("not a date and time (ISO 8601)"));
        }
        return true;
    }

    // read is a pointer to a Reader member such as &Reader::plan, called on this Reader with the
    // item's indexed path. Reading stops at the first bad item.
    template <typename T, typename Read>
    bool list(const QJsonValue& value, const QString& path, int maxItems, QList<T>* out, Read read) {
        QJsonArray items;
        if (!array(value, path, maxItems, &items)) {
            return false;
        }
        for (int i = 0; i < items.size(); ++i) {
            T item;
            if (!(this->*read)(items[i], QStringLiteral("%1[%2]").arg(path).arg(i), &item)) {
                return false;
            }
            out->append(item);
        }
        return true;
    }

    // The list must hold exactly seven plan names: the array check caps it at 7, and the next
    // check rejects fewer. Each name is checked as text only.
    bool weekdays(const QJsonValue& value, std::array<QString, 7>* out) {
        QJsonArray days;
        if (!array(value, "weekdays", 7, &days)) {
            return false;
        }
        if (days.size() != 7) {
            return fail("weekdays", QStringLiteral("not 7 plan names (Monday first)"));
        }
        for (int d = 0; d < 7; ++d) {
            if (!text(days[d], QStringLiteral("weekdays[%1]").arg(d), CalendarLimits::kMaxNameCharacters,
                      &(*out)[d])) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

// All four members are always written, even as empty arrays, because fromJson requires each of
// them. setAt is written with milliseconds, and Reader::exception parses it back with Qt::ISODate.
QJsonObject toJson(const SiteCalendar& calendar) {
    QJsonArray plans;
    for (const DayPlan& plan : calendar.plans) {
        QJsonArray events;
        for (const PlanEvent& event : plan.events) {
            events.append(eventJson(event));
        }
        plans.append(QJsonObject{{"name", plan.name}, {"events", events}});
    }
    QJsonArray weekdays;
    for (const QString& name : calendar.weekdayPlans) {
        weekdays.append(name);
    }
    QJsonArray rules;
    for (const CalendarRule& rule : calendar.rules) {
        rules.append(ruleJson(rule));
    }
    QJsonArray exceptions;
    for (const CalendarException& e : calendar.exceptions) {
        exceptions.append(QJsonObject{{"zones", idArray(e.zones)},
                                      {"first", e.first.toString(Qt::ISODate)},
                                      {"last", e.last.toString(Qt::ISODate)},
                                      {"setBy", e.setBy},
                                      {"setAt", e.setAt.toString(Qt::ISODateWithMs)}});
    }
    return {{"plans", plans}, {"weekdays", weekdays}, {"rules", rules}, {"exceptions", exceptions}};
}

// Compact output carries no indentation or newlines.
QByteArray toText(const SiteCalendar& calendar) {
    return QJsonDocument(toJson(calendar)).toJson(QJsonDocument::Compact);
}

// Reads into a local SiteCalendar so that *calendar is untouched on any failure. The && chain
// reads plans, weekdays, rules and exceptions in that order and stops at the first error. Of the
// problems() list, only the first entry is returned.
bool fromJson(const QJsonObject& object, SiteCalendar* calendar, QString* error) {
    Reader reader;
    SiteCalendar read;
    const bool ok =
        reader.members(object, "calendar", {"plans", "weekdays", "rules", "exceptions"}, {}) &&
        reader.list(object["plans"], "plans", CalendarLimits::kMaxPlans, &read.plans, &Reader::plan) &&
        reader.weekdays(object["weekdays"], &read.weekdayPlans) &&
        reader.list(object["rules"], "rules", CalendarLimits::kMaxRules, &read.rules, &Reader::rule) &&
        reader.list(object["exceptions"], "exceptions", CalendarLimits::kMaxExceptions, &read.exceptions,
                    &Reader::exception);
    if (!ok) {
        *error = reader.error;
        return false;
    }
    const QStringList problems = read.problems();
    if (!problems.isEmpty()) {
        *error = problems.first();
        return false;
    }
    *calendar = read;
    return true;
}

// The size is checked before parsing. The message integer-divides by one MiB, so a limit of 1024 *
// 1024 bytes reads "larger than 1 MiB".
bool fromText(const QByteArray& text, SiteCalendar* calendar, QString* error) {
    if (text.size() > kMaxBytes) {
        *error = QStringLiteral("the calendar is larger than %1 MiB").arg(kMaxBytes / (1024 * 1024));
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parse);
    // A syntax error is reported with its byte offset. Valid JSON whose top level is an array or a
    // scalar gets the separate "not a JSON object" message.
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        *error = parse.error != QJsonParseError::NoError
                     ? QStringLiteral("not JSON at offset %1: %2").arg(parse.offset).arg(parse.errorString())
                     : QStringLiteral("not a JSON object");
        return false;
    }
    return fromJson(document.object(), calendar, error);
}

}  // namespace CalendarJson
