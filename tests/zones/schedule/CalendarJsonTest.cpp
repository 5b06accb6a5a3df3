// The calendar's JSON form: a full calendar survives toText -> fromText; damaged or out-of-bounds
// documents are refused naming the member.

#include <gtest/gtest.h>

#include "zones/schedule/CalendarJson.h"

namespace {

// Uses four event actions, a non-ASCII spoken text, all three rule kinds (including a leap-day
// yearly rule with both bounds) and both exception kinds, so the round trip passes through each of
// these forms.
SiteCalendar full() {
    SiteCalendar calendar;
    PlanEvent start;
    start.time = QTime(7, 55);
    start.targets.zones = {1, 2, 3};
    start.durationSeconds = 300;
    PlanEvent bell;
    bell.time = QTime(8, 0);
    bell.action = PlanEvent::Bell;
    bell.targets.zones = {4};
    bell.sound = "Glocke 1.mp3";
    PlanEvent speak;
    speak.time = QTime(12, 30);
    speak.action = PlanEvent::Speak;
    speak.targets.zones = {4, 5};
    speak.text = QString::fromUtf8("午餐时间 – lunch");
    PlanEvent stop;
    stop.time = QTime(16, 0);
    stop.action = PlanEvent::Stop;
    stop.targets.zones = {1};
    calendar.plans = {{"Regular day", {start, bell, speak, stop}}, {"Half day", {bell}}};
    // Monday comes first; an empty name means no plan that weekday, here Saturday and Sunday.
    calendar.weekdayPlans = {"Regular day", "Regular day", "Regular day", "Regular day", "Half day", "", ""};
    CalendarRule single;
    single.first = QDate(2024, 12, 23);
    single.plan = "Half day";
    CalendarRule range;
    range.kind = CalendarRule::DateRange;
    range.first = QDate(2024, 12, 24);
    range.last = QDate(2025, 1, 6);
    range.note = "Christmas break";
    CalendarRule yearly;
    yearly.kind = CalendarRule::YearlyDate;
    yearly.month = 2;
    yearly.day = 29;
    yearly.firstYear = 2024;
    yearly.lastYear = 2040;
    calendar.rules = {single, range, yearly};
    calendar.exceptions = {SiteCalendar::skipDay(QDate(2025, 3, 3), {}, "admin",
                                                 QDateTime(QDate(2025, 3, 3), QTime(7, 1), Qt::UTC)),
                           SiteCalendar::pauseUntil(QDate(2025, 3, 3), QDate(2025, 3, 10), {2}, "quorvactl",
                                                    QDateTime(QDate(2025, 3, 3), QTime(7, 2), Qt::UTC))};
    return calendar;
}

TEST(CalendarJsonTest, RoundTrip) {
    const SiteCalendar calendar = full();
    // Checking validity first means a failure further on lies in the JSON conversion, not in the
    // data.
    ASSERT_TRUE(calendar.problems().isEmpty()) << calendar.problems().join("; ").toStdString();
    SiteCalendar back;
    QString error;
    ASSERT_TRUE(CalendarJson::fromText(CalendarJson::toText(calendar), &back, &error)) << error.toStdString();
    // On failure, the re-serialized result is printed to show which member differs.
    EXPECT_TRUE(back == calendar) << CalendarJson::toText(back).toStdString();
}

struct BadCase {
    const char* name;
    QByteArray text;
    const char* error;  // a part of it
};

// gtest prints a case by its name.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class CalendarJsonBadTest : public testing::TestWithParam<BadCase> {};

// A whole valid document with one member replaced: "@" stands for where the case's text goes.
QByteArray with(const QByteArray& part, const char* where) {
    QByteArray text = CalendarJson::toText(full());
    // indexOf finds the first occurrence only, so `where` must be written exactly as toText writes
    // it (compact, no space after ':') and should pick the intended member. "\"action\":\"bell\"",
    // for instance, first appears in events[1].
    const qsizetype at = text.indexOf(where);
    EXPECT_GE(at, 0) << where;
    return text.left(at) + part + text.mid(at + qstrlen(where));
}

TEST_P(CalendarJsonBadTest, Refused) {
    SiteCalendar calendar = full();
    // The copy is taken before fromText is given the calendar as its target, so comparing
    // afterwards shows whether a refusal wrote into it.
    const SiteCalendar before = calendar;
    QString error;
    EXPECT_FALSE(CalendarJson::fromText(GetParam().text, &calendar, &error));
    EXPECT_TRUE(error.contains(GetParam().error)) << error.toStdString();
    EXPECT_TRUE(calendar == before) << "a refused document changes nothing";
}

// Errors name the path to the member with 0-based indices, as in plans[0].events[0].time. month_13
// lands on rules[2] because the yearly rule is where "\"month\":2" first appears. unknown_plan is
// a cross-check: the text is well formed but names a plan that does not exist. long_name uses 61
// characters, one over the 60 named in the message.
INSTANTIATE_TEST_SUITE_P(
    CalendarJsonTest, CalendarJsonBadTest,
    testing::Values(
        BadCase{"not_json", "{\"plans\": [", "not JSON at offset"},
        BadCase{"array", "[]", "not a JSON object"},
        BadCase{"unknown_member", with("\"colour\":1,\"plans\"", "\"plans\""),
                "calendar.colour: unknown member"},
        BadCase{"missing_member",
                "{\"plans\":[],\"weekdays\":[\"\",\"\",\"\",\"\",\"\",\"\",\"\"],\"rules\":[]}",
                "calendar.exceptions: missing"},
        BadCase{"bad_time", with("\"time\":\"25:00\"", "\"time\":\"07:55\""),
                "plans[0].events[0].time: not a time"},
        BadCase{"bad_action", with("\"action\":\"ring\"", "\"action\":\"bell\""),
                "plans[0].events[1].action"},
        BadCase{"fraction", with("\"durationSeconds\":1.5", "\"durationSeconds\":300"),
                "plans[0].events[0].durationSeconds: not a whole number"},
        BadCase{"negative_zone", with("\"zones\":[-1]", "\"zones\":[1,2,3]"), "plans[0].events[0].zones[0]"},
        BadCase{
            "six_weekdays",
            with("\"weekdays\":[\"\",\"\",\"\",\"\",\"\",\"\"]",
                 "\"weekdays\":"
                 "[\"Regular day\",\"Regular day\",\"Regular day\",\"Regular day\",\"Half day\",\"\",\"\"]"),
            "weekdays: not 7"},
        BadCase{"bad_date", with("\"first\":\"2024-02-30\"", "\"first\":\"2024-12-23\""),
                "rules[0].first: not a date"},
        BadCase{"bad_kind", with("\"kind\":\"weekly\"", "\"kind\":\"date\""),
                "rules[0].kind: not date, range or yearly"},
        BadCase{"month_13", with("\"month\":13", "\"month\":2"), "rules[2].month"},
        BadCase{"unknown_plan", with("\"plan\":\"Exam day\"", "\"plan\":\"Half day\""),
                "there is no plan \"Exam day\""},
        BadCase{"long_name", with("\"name\":\"" + QByteArray(61, 'x') + "\"", "\"name\":\"Half day\""),
                "plans[1].name: not a text of at most 60"},
        BadCase{"too_large", QByteArray(CalendarJson::kMaxBytes + 1, ' '), "larger than 4 MiB"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

}  // namespace
