#include "zones/schedule/CalendarImport.h"

#include <libical/ical.h>

#include <QHash>
#include <memory>
#include <mutex>

#include "zones/schedule/CalendarExport.h"
#include "zones/schedule/DayPlan.h"

namespace {

struct LogicalLine {
    QByteArray text;
    int line;  // where it starts in the file
};

// Where an event's lines are, for messages about it: its BEGIN and each property's first line.
struct EventLines {
    int begin = 0;
    QHash<QByteArray, int> properties;
};

using Component = std::unique_ptr<icalcomponent, decltype(&icalcomponent_free)>;

void keepLibicalFromAborting() {
    static std::once_flag once;
    std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

// Content lines with folded continuations joined (a line starting with a space or tab continues the
// previous one), each with the number of its first line in the file.
QList<LogicalLine> unfold(const QByteArray& ics) {
    QList<LogicalLine> lines;
    const QList<QByteArray> raw = ics.split('\n');
    for (int i = 0; i < raw.size(); ++i) {
        QByteArray text = raw[i];
        if (text.endsWith('\r')) {
            text.chop(1);
        }
        if (i == 0 && text.startsWith("\xEF\xBB\xBF")) {
            text.remove(0, 3);
        }
        if ((text.startsWith(' ') || text.startsWith('\t')) && !lines.isEmpty()) {
            lines.last().text += text.mid(1);
        } else if (!text.isEmpty()) {
            lines.append({text, i + 1});
        }
    }
    return lines;
}

QByteArray nameOf(const QByteArray& line) {
    qsizetype end = 0;
    while (end < line.size() && line[end] != ';' && line[end] != ':') {
        ++end;
    }
    return line.left(end).trimmed().toUpper();
}

QByteArray valueOf(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed().toUpper();
}

bool isEmptyBy(const short* by) {
    return by[0] == ICAL_RECURRENCE_ARRAY_MAX;
}

// An empty BY list, or one naming only value.
bool byIsOnly(const short* by, int value) {
    return isEmptyBy(by) || (by[0] == value && by[1] == ICAL_RECURRENCE_ARRAY_MAX);
}

QString noteOf(icalcomponent* event) {
    QString note = QString::fromUtf8(icalcomponent_get_summary(event)).simplified();
    return note.left(CalendarLimits::kMaxNoteCharacters);
}

class Reader {
public:
    Reader(const QString& plan, const QTimeZone& site, bool planFromFile)
        : plan_(plan), site_(site), planFromFile_(planFromFile) {}

    CalendarImport::Result run(const QByteArray& ics) {
        if (ics.size() > CalendarImport::kMaxBytes) {
            fail(0, QStringLiteral("the file is larger than %1 KiB").arg(CalendarImport::kMaxBytes / 1024));
            return result_;
        }
        Component root(nullptr, icalcomponent_free);
        if (parse(unfold(ics), &root) && checkErrors(root.get())) {
            readEvents(root.get());
        }
        if (!result_.reason.isEmpty()) {
            result_.rules.clear();
        }
        result_.ok = result_.reason.isEmpty();
        return result_;
    }

private:
    bool fail(int line, const QString& reason) {
        if (result_.reason.isEmpty()) {
            result_.line = line;
            result_.reason = reason;
        }
        return false;
    }

    // Remembers where each top-level event and its properties are, and refuses time zones whose
    // changes would take libical unbounded time to work out.
    bool note(const LogicalLine& line) {
        const QByteArray name = nameOf(line.text);
        if (name == "BEGIN") {
            components_.append(valueOf(line.text));
            // libical frees (and we check) components recursively: deep nesting would exhaust the stack.
            if (components_.size() > kMaxNesting) {
                return fail(line.line,
                            QStringLiteral("components nested more than %1 deep").arg(kMaxNesting));
            }
            if (components_.size() == 2 && components_.last() == "VEVENT") {
                events_.append(EventLines{line.line, {}});
            }
            if (components_.contains("VTIMEZONE") && components_.size() > 2 &&
                ++zoneObservances_ > kMaxZoneObservances) {
                return fail(line.line,
                            QStringLiteral("more than %1 time zone observances").arg(kMaxZoneObservances));
            }
        } else if (name == "END") {
            if (!components_.isEmpty()) {
                components_.removeLast();
            }
        } else if (components_.size() == 2 && components_.last() == "VEVENT" &&
                   !events_.last().properties.contains(name)) {
            events_.last().properties.insert(name, line.line);
        } else if (name == "RRULE" && components_.contains("VTIMEZONE")) {
            return zoneRepeatIsYearly(line);
        }
        return true;
    }

    // A time zone's observance repeats yearly (as every real one does); anything more frequent would
    // be expanded change by change over decades.
    bool zoneRepeatIsYearly(const LogicalLine& line) {
        icalproperty* property = icalproperty_new_from_string(line.text.constData());
        const bool yearly = property && icalproperty_get_rrule(property).freq == ICAL_YEARLY_RECURRENCE;
        if (property) {
            icalproperty_free(property);
        }
        return yearly ||
               fail(line.line, QStringLiteral("a time zone's changes repeat yearly (RRULE:FREQ=YEARLY)"));
    }

    bool parse(const QList<LogicalLine>& lines, Component* root) {
        if (lines.isEmpty() || nameOf(lines[0].text) != "BEGIN" || valueOf(lines[0].text) != "VCALENDAR") {
            return fail(lines.isEmpty() ? 0 : lines[0].line,
                        QStringLiteral("an iCalendar file begins with BEGIN:VCALENDAR"));
        }
        keepLibicalFromAborting();
        std::unique_ptr<icalparser, decltype(&icalparser_free)> parser(icalparser_new(), icalparser_free);
        for (const LogicalLine& line : lines) {
            if (*root) {
                return fail(line.line, QStringLiteral("text after END:VCALENDAR"));
            }
            if (!note(line)) {
                return false;
            }
            if (events_.size() > CalendarLimits::kMaxRules) {
                return fail(line.line, QStringLiteral("more than %1 events").arg(CalendarLimits::kMaxRules));
            }
            QByteArray copy = line.text;  // libical writes into the line it parses
            root->reset(icalparser_add_line(parser.get(), copy.data()));
            if (icalparser_get_state(parser.get()) == ICALPARSER_ERROR && firstErrorLine_ == 0) {
                firstErrorLine_ = line.line;
            }
        }
        if (!*root) {
            return fail(lines.last().line, QStringLiteral("the file ends before END:VCALENDAR"));
        }
        if (icalcomponent_isa(root->get()) != ICAL_VCALENDAR_COMPONENT) {
            return fail(lines[0].line, QStringLiteral("the file is not one calendar (VCALENDAR)"));
        }
        return true;
    }

    // libical notes what it could not read as X-LIC-ERROR properties; any of them refuses the file.
    bool checkErrors(icalcomponent* root) {
        const QString error = errorIn(root);
        if (!error.isEmpty() || firstErrorLine_ != 0) {
            return fail(firstErrorLine_,
                        error.isEmpty() ? QStringLiteral("a line libical cannot read") : error);
        }
        return true;
    }

    static QString errorIn(icalcomponent* component) {
        if (icalcomponent_isa(component) == ICAL_XLICINVALID_COMPONENT) {
            return QStringLiteral("a component libical cannot read");
        }
        if (icalproperty* error = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY)) {
            // libical's words, with the text it could not read; one line of bounded length.
            return QString::fromUtf8(icalproperty_get_xlicerror(error)).simplified().left(200);
        }
        for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); child;
             child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
            const QString error = errorIn(child);
            if (!error.isEmpty()) {
                return error;
            }
        }
        return {};
    }

    void readEvents(icalcomponent* root) {
        int index = 0;
        for (icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); event;
             event = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT), ++index) {
            if (index >= events_.size() || !readEvent(event, events_[index])) {
                fail(index < events_.size() ? events_[index].begin : 0,
                     QStringLiteral("an event could not be placed"));
                return;
            }
        }
    }

    int lineOf(const EventLines& lines, const char* property) const {
        return lines.properties.value(property, lines.begin);
    }

    // The site's date of DTSTART (back = 0) or of the day an exclusive DTEND closes (back = 1).
    bool dateOf(icalcomponent* event, icaltimetype time, const char* property, int back, QDate* date,
                const EventLines& lines) {
        const int line = lineOf(lines, property);
        const QDate day(time.year, time.month, time.day);
        if (!day.isValid() || time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 ||
            time.second < 0 || time.second > 60) {
            return fail(line, QStringLiteral("%1 is not a valid date").arg(QLatin1String(property)));
        }
        if (time.is_date) {
            *date = day.addDays(-back);
            return true;
        }
        const icaltimezone* zone = icaltime_is_utc(time) ? icaltimezone_get_utc_timezone() : time.zone;
        if (!zone) {
            icalproperty* p = icalcomponent_get_first_property(
                event, qstrcmp(property, "DTSTART") == 0 ? ICAL_DTSTART_PROPERTY : ICAL_DTEND_PROPERTY);
            if (p && icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER)) {
                return fail(line,
                            QStringLiteral("its time zone is neither in the file (VTIMEZONE) nor known"));
            }
            // A floating time is the site's own local time.
            *date = QDateTime(day, QTime(time.hour, time.minute, std::min(time.second, 59)))
                        .addSecs(-back)
                        .date();
            return true;
        }
        const qint64 seconds = icaltime_as_timet_with_zone(time, zone);
        *date = QDateTime::fromSecsSinceEpoch(seconds - back, site_).date();
        return true;
    }

    bool refuseUnplaceable(const EventLines& lines) {
        for (const char* property : {"RDATE", "EXDATE", "RECURRENCE-ID"}) {
            if (lines.properties.contains(property)) {
                return fail(
                    lines.properties.value(property),
                    QStringLiteral("%1 cannot be placed: only single days, ranges and yearly dates are taken")
                        .arg(QLatin1String(property)));
            }
        }
        return true;
    }

    // RRULE: none, or yearly on the event's own date (with COUNT or UNTIL: up to lastYear).
    bool readRepeat(icalcomponent* event, const QDate& first, bool* yearly, int* lastYear,
                    const EventLines& lines) {
        icalproperty* property = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
        *yearly = property != nullptr;
        if (!property) {
            return true;
        }
        const int line = lineOf(lines, "RRULE");
        if (icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
            return fail(line, QStringLiteral("more than one RRULE"));
        }
        const icalrecurrencetype rule = icalproperty_get_rrule(property);
        const bool plain = rule.freq == ICAL_YEARLY_RECURRENCE && rule.interval <= 1 &&
                           byIsOnly(rule.by_month, first.month()) &&
                           byIsOnly(rule.by_month_day, first.day()) && isEmptyBy(rule.by_second) &&
                           isEmptyBy(rule.by_minute) && isEmptyBy(rule.by_hour) && isEmptyBy(rule.by_day) &&
                           isEmptyBy(rule.by_year_day) && isEmptyBy(rule.by_week_no) &&
                           isEmptyBy(rule.by_set_pos);
        if (!plain) {
            return fail(line,
                        QStringLiteral(
                            "only a yearly repetition on the event's own date is taken (RRULE:FREQ=YEARLY)"));
        }
        *lastYear = 0;
        if (rule.count > 0) {
            *lastYear = first.year() + rule.count - 1;
        } else if (!icaltime_is_null_time(rule.until)) {
            const bool beforeDay = rule.until.month < first.month() ||
                                   (rule.until.month == first.month() && rule.until.day < first.day());
            *lastYear = rule.until.year - (beforeDay ? 1 : 0);
            if (*lastYear < first.year()) {
                return fail(line, QStringLiteral("the repetition ends before the event"));
            }
        }
        if (*lastYear > 9999) {
            *lastYear = 0;  // past any date the calendar can hold: open
        }
        return true;
    }

    bool planOf(icalcomponent* event, QString* plan, bool* fromFile, const EventLines& lines) {
        *plan = plan_;
        *fromFile = false;
        if (!planFromFile_) {
            return true;
        }
        for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_X_PROPERTY); p;
             p = icalcomponent_get_next_property(event, ICAL_X_PROPERTY)) {
            if (qstricmp(icalproperty_get_x_name(p), CalendarImport::kPlanProperty) != 0) {
                continue;
            }
            const QString value = QString::fromUtf8(icalproperty_get_x(p));
            *fromFile = true;
            if (value == QLatin1String("none")) {
                plan->clear();
            } else if (value.startsWith(QLatin1String("plan:")) &&
                       DayPlanRules::nameProblem(value.mid(5)).isEmpty()) {
                *plan = value.mid(5);
            } else {
                return fail(lineOf(lines, CalendarImport::kPlanProperty),
                            QStringLiteral("%1 is \"plan:NAME\" or \"none\"")
                                .arg(QLatin1String(CalendarImport::kPlanProperty)));
            }
        }
        return true;
    }

    bool add(const CalendarRule& rule, int line) {
        if (result_.rules.size() >= CalendarLimits::kMaxRules) {
            return fail(line, QStringLiteral("more than %1 date rules").arg(CalendarLimits::kMaxRules));
        }
        result_.rules.append(rule);
        return true;
    }

    bool readEvent(icalcomponent* event, const EventLines& lines) {
        if (icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED) {
            return true;
        }
        if (!lines.properties.contains("DTSTART")) {
            return fail(lines.begin, QStringLiteral("an event needs a DTSTART"));
        }
        const icaltimetype start = icalcomponent_get_dtstart(event);
        const icaltimetype end = icalcomponent_get_dtend(event);
        QDate first;
        QDate last;
        bool yearly = false;
        int lastYear = 0;
        CalendarRule rule;
        bool planFromFile = false;
        if (!refuseUnplaceable(lines) || !dateOf(event, start, "DTSTART", 0, &first, lines) ||
            !readRepeat(event, first, &yearly, &lastYear, lines) ||
            !planOf(event, &rule.plan, &planFromFile, lines)) {
            return false;
        }
        last = first;
        if (!icaltime_is_null_time(end)) {
            const char* endName = lines.properties.contains("DTEND") ? "DTEND" : "DURATION";
            if (!dateOf(event, end, endName, 1, &last, lines)) {
                return false;
            }
            last = std::max(last, first);
        }
        rule.note = noteOf(event);
        if (planFromFile && rule.note == CalendarExport::defaultSummary(rule)) {
            rule.note.clear();
        }
        if (!yearly) {
            rule.kind = first == last ? CalendarRule::SingleDate : CalendarRule::DateRange;
            rule.first = first;
            rule.last = first == last ? QDate() : last;
            return add(rule, lines.begin);
        }
        // A yearly event of several days (24 to 26 December) becomes one yearly date per day.
        if (first.daysTo(last) >= 31) {
            return fail(lines.begin, QStringLiteral("a yearly event spans at most 31 days"));
        }
        rule.kind = CalendarRule::YearlyDate;
        for (QDate day = first; day <= last; day = day.addDays(1)) {
            // Days past New Year belong to the following year of the same occurrence.
            const int yearsOn = day.year() - first.year();
            rule.firstYear = day.year();
            rule.lastYear = lastYear ? lastYear + yearsOn : 0;
            rule.month = day.month();
            rule.day = day.day();
            if (!add(rule, lines.begin)) {
                return false;
            }
        }
        return true;
    }

    const QString plan_;
    const QTimeZone site_;
    const bool planFromFile_;
    CalendarImport::Result result_;
    QList<EventLines> events_;
    static constexpr int kMaxZoneObservances = 500;
    static constexpr int kMaxNesting = 8;
    QList<QByteArray> components_;  // the components the current line is in, outermost first
    int zoneObservances_ = 0;
    int firstErrorLine_ = 0;
};

}  // namespace

QString CalendarImport::Result::message() const {
    if (ok) {
        return {};
    }
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(reason) : reason;
}

CalendarImport::Result CalendarImport::read(const QByteArray& ics, const QString& plan,
                                            const QTimeZone& siteZone, bool planFromFile) {
    return Reader(plan, siteZone, planFromFile).run(ics);
}
