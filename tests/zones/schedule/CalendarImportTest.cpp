// .ics files into date rules: all-day events, ranges, yearly rules, time zones (the file's VTIMEZONE,
// known TZIDs, UTC, floating times), damaged files refused with their line, and the round trip
// export -> import.

#include <gtest/gtest.h>

#include <QTimeZone>

#include "zones/schedule/CalendarExport.h"
#include "zones/schedule/CalendarImport.h"

namespace {

// Berlin is the site zone given to every read, and timed events are turned into Berlin dates. For
// example, 23:00 UTC on 2024-06-30 is 01:00 on 07-01 in Berlin, and 23:00 in New York on 07-01
// (-04:00) is 05:00 on 07-02.
const QTimeZone kBerlin("Europe/Berlin");

// A calendar of the event lines: the header takes lines 1 to 3, so events begin on line 4.
QByteArray ics(const QStringList& events, const char* newline = "\n") {
    QStringList lines = {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//test//EN"};
    lines << events << "END:VCALENDAR";
    // The newline is appended once more after END:VCALENDAR, so the last line also ends in a line
    // break. With "\r\n", every line ends in CRLF.
    return lines.join(QLatin1String(newline)).toUtf8() + newline;
}

// With no end and no extra lines the event has six lines: BEGIN, UID, DTSTAMP, DTSTART, SUMMARY
// and END. DTEND and then the extra lines follow DTSTART, which is how the bad cases know that an
// event's DTSTART is its fourth line and the first extra line its fifth.
QStringList allDay(const QString& start, const QString& end, const QString& extra = QString()) {
    QStringList lines = {"BEGIN:VEVENT", "UID:a@test", "DTSTAMP:20240101T000000Z",
                         "DTSTART;VALUE=DATE:" + start};
    if (!end.isEmpty()) {
        lines << "DTEND;VALUE=DATE:" + end;
    }
    if (!extra.isEmpty()) {
        // The '|' separator lets one argument add several properties in order, as the exdate case
        // does with RRULE followed by EXDATE.
        lines << extra.split('|');
    }
    lines << "SUMMARY:Holiday"
          << "END:VEVENT";
    return lines;
}

// A zone that the file defines itself: a single STANDARD part with a fixed -05:00 offset and no
// repetition, under a TZID that is not in the IANA database.
const QStringList kCustomZone = {
    "BEGIN:VTIMEZONE",    "TZID:Custom/Minus5", "BEGIN:STANDARD", "DTSTART:19700101T000000",
    "TZOFFSETFROM:-0500", "TZOFFSETTO:-0500",   "TZNAME:M5",      "END:STANDARD",
    "END:VTIMEZONE"};

// start and end are appended directly to "DTSTART" and "DTEND", so each one carries either
// ";TZID=...:" or a bare ':'. A value ending in Z is UTC, and one with neither TZID nor Z is a
// floating time. DTSTART is the event's fourth line here too.
QStringList timed(const QString& start, const QString& end = QString()) {
    QStringList lines = {"BEGIN:VEVENT", "UID:t@test", "DTSTAMP:20240101T000000Z", "DTSTART" + start};
    if (!end.isEmpty()) {
        lines << "DTEND" + end;
    }
    return lines << "SUMMARY:Timed"
                 << "END:VEVENT";
}

// "2024-12-25", "2024-12-21..2025-01-06" or "every 12-25 (2024..)", joined by " / ".
QString rulesText(const QList<CalendarRule>& rules) {
    QStringList texts;
    for (const CalendarRule& rule : rules) {
        texts << rule.datesText();
    }
    return texts.join(" / ");
}

// rules holds the expected rulesText of the result, and name also becomes the test's name.
struct GoodCase {
    const char* name;
    QByteArray file;
    QString rules;
};

// gtest prints a case by its name.
void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportGoodTest : public testing::TestWithParam<GoodCase> {};

TEST_P(ImportGoodTest, Rules) {
    // The fourth argument is left out, so every rule takes the plan passed here, whatever the file
    // says.
    const CalendarImport::Result result = CalendarImport::read(GetParam().file, "Half day", kBerlin);
    // Stopping here prints the refusal message instead of a confusing mismatch of rule lists.
    ASSERT_TRUE(result.ok) << result.message().toStdString();
    EXPECT_EQ(rulesText(result.rules), GetParam().rules);
    for (const CalendarRule& rule : result.rules) {
        EXPECT_EQ(rule.plan, "Half day");
    }
}

// An all-day DTEND is exclusive: 20241221..20250107 ends on 2025-01-06, and DURATION:P3D from
// 07-22 covers the 22nd to the 24th. COUNT=3 from 2024 gives 2024..2026, and UNTIL=20300101 falls
// before 12-25 of 2030, so the last year is 2029. A yearly event spanning two days becomes one
// yearly rule per day, each with its own first year (12-31 from 2024, 01-01 from 2025). A floating
// end at midnight adds no day.
INSTANTIATE_TEST_SUITE_P(
    CalendarImportTest, ImportGoodTest,
    testing::Values(
        GoodCase{"single_day", ics(allDay("20241225", "20241226")), "2024-12-25"},
        GoodCase{"no_end", ics(allDay("20241225", "")), "2024-12-25"},
        GoodCase{"range_over_new_year", ics(allDay("20241221", "20250107")), "2024-12-21..2025-01-06"},
        GoodCase{"duration", ics(allDay("20240722", "", "DURATION:P3D")), "2024-07-22..2024-07-24"},
        GoodCase{"yearly", ics(allDay("20241225", "20241226", "RRULE:FREQ=YEARLY")), "every 12-25 (2024..)"},
        GoodCase{"yearly_by_month_day",
                 ics(allDay("20241003", "", "RRULE:FREQ=YEARLY;BYMONTH=10;BYMONTHDAY=3")),
                 "every 10-03 (2024..)"},
        GoodCase{"yearly_count", ics(allDay("20241225", "", "RRULE:FREQ=YEARLY;COUNT=3")),
                 "every 12-25 (2024..2026)"},
        GoodCase{"yearly_until_before_day", ics(allDay("20241225", "", "RRULE:FREQ=YEARLY;UNTIL=20300101")),
                 "every 12-25 (2024..2029)"},
        GoodCase{"yearly_two_days", ics(allDay("20241225", "20241227", "RRULE:FREQ=YEARLY")),
                 "every 12-25 (2024..) / every 12-26 (2024..)"},
        GoodCase{"yearly_over_new_year", ics(allDay("20241231", "20250102", "RRULE:FREQ=YEARLY")),
                 "every 12-31 (2024..) / every 01-01 (2025..)"},
        GoodCase{"leap_day", ics(allDay("20240229", "", "RRULE:FREQ=YEARLY")), "every 02-29 (2024..)"},
        // 23:00 at -05:00 is 05:00 the next day in Berlin.
        GoodCase{"vtimezone",
                 ics(kCustomZone +
                     timed(";TZID=Custom/Minus5:20241224T230000", ";TZID=Custom/Minus5:20241225T010000")),
                 "2024-12-25"},
        GoodCase{"known_tzid", ics(timed(";TZID=America/New_York:20240701T230000")), "2024-07-02"},
        GoodCase{"utc", ics(timed(":20240630T230000Z")), "2024-07-01"},
        GoodCase{"floating_ends_at_midnight", ics(timed(":20240701T080000", ":20240702T000000")),
                 "2024-07-01"},
        GoodCase{"timed_over_days", ics(timed(":20240701T080000Z", ":20240703T120000Z")),
                 "2024-07-01..2024-07-03"},
        GoodCase{"cancelled_skipped",
                 ics(allDay("20241225", "", "STATUS:CANCELLED") + allDay("20241226", "")), "2024-12-26"},
        GoodCase{"crlf_folded_bom",
                 "\xEF\xBB\xBF" + ics(allDay("20241225", "", "DESCRIPTION:a long\r\n  folded line"), "\r\n"),
                 "2024-12-25"},
        GoodCase{
            "other_components_ignored",
            ics(QStringList{"BEGIN:VTODO", "UID:x", "SUMMARY:todo", "END:VTODO"} + allDay("20240501", "")),
            "2024-05-01"}),
    [](const testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

// line is the 1-based line that the reader blames, or 0 when no single line is at fault, as for
// the empty file and the size limit.
struct BadCase {
    const char* name;
    QByteArray file;
    int line;
    const char* reason;  // a part of it
};

// gtest prints a case by its name.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportBadTest : public testing::TestWithParam<BadCase> {};

// Refused with the line and the reason; nothing of the file is taken, not even its good events.
TEST_P(ImportBadTest, Refused) {
    // No plan is chosen, because a refused file must give no rules either way.
    const CalendarImport::Result result = CalendarImport::read(GetParam().file, QString(), kBerlin);
    EXPECT_FALSE(result.ok);
    // goodThen puts a valid event first, so an empty list shows that a refused file yields none of
    // its events.
    EXPECT_TRUE(result.rules.isEmpty());
    EXPECT_EQ(result.line, GetParam().line) << result.message().toStdString();
    EXPECT_TRUE(result.reason.contains(GetParam().reason)) << result.reason.toStdString();
}

// A good event (lines 4 to 9) before the damaged one, whose lines begin at 10.
QByteArray goodThen(const QStringList& bad) {
    return ics(allDay("20240101", "") + bad);
}

INSTANTIATE_TEST_SUITE_P(
    CalendarImportTest, ImportBadTest,
    testing::Values(
        BadCase{"not_a_calendar", "hello\nworld\n", 1, "begins with BEGIN:VCALENDAR"},
        BadCase{"empty", "", 0, "begins with BEGIN:VCALENDAR"},
        BadCase{"garbage_line", goodThen(allDay("20241225", "", "NO PROPERTY HERE")), 14,
                "could not find a property name"},
        BadCase{"bad_rrule_value", goodThen(allDay("20241225", "", "RRULE:FREQ=YEARLY;BYFOO=3")), 14,
                "RECUR"},
        BadCase{"weekly", goodThen(allDay("20241225", "", "RRULE:FREQ=WEEKLY")), 14,
                "only a yearly repetition"},
        BadCase{"yearly_other_day", goodThen(allDay("20241225", "", "RRULE:FREQ=YEARLY;BYMONTH=11")), 14,
                "only a yearly repetition"},
        BadCase{"every_second_year", goodThen(allDay("20241225", "", "RRULE:FREQ=YEARLY;INTERVAL=2")), 14,
                "only a yearly repetition"},
        BadCase{"month_13", goodThen(allDay("20241325", "")), 13, "DTSTART is not a valid date"},
        BadCase{"unknown_tzid", goodThen(timed(";TZID=Nowhere/Zone:20240701T230000")), 13, "time zone"},
        BadCase{"exdate", goodThen(allDay("20241225", "", "RRULE:FREQ=YEARLY|EXDATE;VALUE=DATE:20251225")),
                15, "EXDATE cannot be placed"},
        BadCase{"no_dtstart", goodThen({"BEGIN:VEVENT", "UID:x", "SUMMARY:nothing", "END:VEVENT"}), 10,
                "needs a DTSTART"},
        BadCase{"no_end",
                QByteArray("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nDTSTART;VALUE=DATE:20240101\n"), 4,
                "ends before END:VCALENDAR"},
        BadCase{"text_after_end", ics(allDay("20240101", "")) + "BEGIN:VCALENDAR\n", 11,
                "text after END:VCALENDAR"},
        // libical would expand such a zone change by change, for minutes.
        BadCase{"zone_changes_every_minute",
                ics(QStringList{"BEGIN:VTIMEZONE", "TZID:Custom/Minus5", "BEGIN:STANDARD",
                                "DTSTART:19700101T000000", "RRULE:FREQ=MINUTELY", "TZOFFSETFROM:-0500",
                                "TZOFFSETTO:-0500", "END:STANDARD", "END:VTIMEZONE"} +
                    timed(";TZID=Custom/Minus5:20241224T230000")),
                8, "a time zone's changes repeat yearly"},
        BadCase{"nested_deep", ics(QStringList(20, "BEGIN:X-NEST") + QStringList(20, "END:X-NEST")), 11,
                "components nested more than 8 deep"},
        BadCase{"too_large", ics({}) + QByteArray(CalendarImport::kMaxBytes, 'x'), 0,
                "larger than 1024 KiB"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(CalendarImportTest, TooManyEventsRefused) {
    QStringList events;
    for (int i = 0; i < CalendarLimits::kMaxRules + 1; ++i) {
        events << "BEGIN:VEVENT"
               << "DTSTART;VALUE=DATE:20240101"
               << "END:VEVENT";
    }
    const CalendarImport::Result result = CalendarImport::read(ics(events), QString(), kBerlin);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.line, 4 + 3 * CalendarLimits::kMaxRules);
    EXPECT_TRUE(result.reason.contains("more than 2000 events")) << result.reason.toStdString();
}

// One rule of each kind. The range and Christmas have no plan, the leap day has both a first and a
// last year, and notes are set on some rules only, so the round trip checks empty and filled
// fields alike.
SiteCalendar exported() {
    SiteCalendar calendar;
    calendar.plans = {{"Half day", {}}, {"Exam day", {}}};
    CalendarRule single;
    single.first = QDate(2025, 6, 9);
    single.plan = "Exam day";
    single.note = "Make-up exam, room 3";
    CalendarRule range;
    range.kind = CalendarRule::DateRange;
    range.first = QDate(2024, 12, 21);
    range.last = QDate(2025, 1, 6);
    CalendarRule christmas;
    christmas.kind = CalendarRule::YearlyDate;
    christmas.month = 12;
    christmas.day = 25;
    christmas.firstYear = 2024;
    christmas.note = "Christmas Day";
    CalendarRule leap = christmas;
    leap.month = 2;
    leap.day = 29;
    leap.firstYear = 2028;
    // The last year is written as UNTIL on the year's last day, 20361231, as the file check below
    // expects.
    leap.lastYear = 2036;
    leap.plan = "Half day";
    leap.note.clear();
    calendar.rules = {single, range, christmas, leap};
    return calendar;
}

// Exported rules come back as they were, plans included, when the file's own plans are kept; with
// a chosen plan every rule names that one.
TEST(CalendarImportTest, RoundTrip) {
    const SiteCalendar calendar = exported();
    const QByteArray file =
        CalendarExport::write(calendar, QDateTime(QDate(2024, 11, 1), QTime(9, 0), Qt::UTC));
    EXPECT_TRUE(file.contains("DTSTART;VALUE=DATE:20241221")) << file.toStdString();
    EXPECT_TRUE(file.contains("RRULE:FREQ=YEARLY;UNTIL=20361231")) << file.toStdString();
    EXPECT_TRUE(file.contains("DTSTAMP:20241101T090000Z"));

    // true keeps each event's own plan, so "ignored" is never applied and the rules must compare
    // equal, notes and plans included.
    const CalendarImport::Result same = CalendarImport::read(file, "ignored", kBerlin, true);
    ASSERT_TRUE(same.ok) << same.message().toStdString();
    EXPECT_EQ(same.rules, calendar.rules);

    const CalendarImport::Result chosen = CalendarImport::read(file, "Half day", kBerlin);
    ASSERT_TRUE(chosen.ok) << chosen.message().toStdString();
    ASSERT_EQ(chosen.rules.size(), calendar.rules.size());
    for (const CalendarRule& rule : chosen.rules) {
        EXPECT_EQ(rule.plan, "Half day");
    }
    // rules[1] is the range, which had neither a plan nor a note; when read with a chosen plan,
    // its note comes back as "No plan".
    EXPECT_EQ(chosen.rules[1].note, "No plan");

    // A yearly date without a first year is written from 2000 and comes back covering the same days.
    SiteCalendar open;
    open.rules = {calendar.rules[2]};
    open.rules[0].firstYear = 0;
    const CalendarImport::Result back =
        CalendarImport::read(CalendarExport::write(open, {}), "", kBerlin, true);
    ASSERT_TRUE(back.ok) << back.message().toStdString();
    ASSERT_EQ(back.rules.size(), 1);
    EXPECT_EQ(back.rules[0].firstYear, 2000);
    // 2031 is later than any year given, so this shows the rule is still open-ended after the
    // round trip.
    EXPECT_TRUE(back.rules[0].covers(QDate(2031, 12, 25)));
}

}  // namespace
