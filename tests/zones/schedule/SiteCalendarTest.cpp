// Which plan runs on a date: the precedence of single dates, yearly dates, ranges and the weekday
// defaults, "no plan", leap days and year boundaries; the checks of plans and rules; exceptions.

#include <gtest/gtest.h>

#include <functional>

#include "zones/schedule/SiteCalendar.h"

namespace {

CalendarRule single(const QDate& date, const QString& plan, const QString& note = QString()) {
    CalendarRule rule;
    rule.kind = CalendarRule::SingleDate;
    rule.first = date;
    rule.plan = plan;
    rule.note = note;
    return rule;
}

CalendarRule range(const QDate& first, const QDate& last, const QString& plan) {
    CalendarRule rule;
    rule.kind = CalendarRule::DateRange;
    rule.first = first;
    rule.last = last;
    rule.plan = plan;
    return rule;
}

// Year bounds of 0 mean no bound: rule 2 matches both 2025 and 2026. Set bounds are inclusive:
// rule 11 matches 2025 to 2026 but not 2024 or 2028.
CalendarRule yearly(int month, int day, const QString& plan, int firstYear = 0, int lastYear = 0) {
    CalendarRule rule;
    rule.kind = CalendarRule::YearlyDate;
    rule.month = month;
    rule.day = day;
    rule.plan = plan;
    rule.firstYear = firstYear;
    rule.lastYear = lastYear;
    return rule;
}

// Every plan passes the checks as built: one bell at 08:00 on zone 1 with a sound. Each
// ProblemCase can therefore break exactly one thing in plans[0].events[0].
DayPlan plan(const QString& name) {
    PlanEvent bell;
    bell.time = QTime(8, 0);
    bell.targets.zones = {1};
    bell.action = PlanEvent::Bell;
    bell.sound = QStringLiteral("school.mp3");
    return {name, {bell}};
}

// A school: regular days Monday to Thursday, half days on Friday, nothing at the weekend; a
// Christmas break, an exam week inside the summer term, public holidays, a leap-day rule.
SiteCalendar school() {
    SiteCalendar calendar;
    calendar.plans = {plan("Regular day"), plan("Half day"), plan("Exam day")};
    calendar.weekdayPlans = {"Regular day", "Regular day", "Regular day", "Regular day", "Half day", "", ""};
    // The cases below show the order: a single date beats a yearly date, which beats a range,
    // which beats the weekday. Of two ranges the shorter wins (6 over 3 on 06-10), and of two
    // single dates on one day the later rule wins (10 over 9). An empty plan is a chosen "no plan"
    // that still beats the weekday.
    calendar.rules = {
        range(QDate(2024, 12, 21), QDate(2025, 1, 6), ""),          // 0: Christmas break
        yearly(12, 25, "", 0, 0),                                   // 1: Christmas Day
        yearly(1, 1, ""),                                           // 2: New Year
        range(QDate(2025, 6, 2), QDate(2025, 6, 13), "Exam day"),   // 3: exam weeks
        yearly(6, 9, ""),                                           // 4: a public holiday in them
        single(QDate(2025, 6, 9), "Exam day", "make-up exam"),      // 5: but this year exams
        range(QDate(2025, 6, 10), QDate(2025, 6, 11), "Half day"),  // 6: shorter range inside 3
        single(QDate(2024, 12, 23), "Half day"),                    // 7: inside the break
        yearly(2, 29, "Half day"),                                  // 8: leap day
        single(QDate(2025, 3, 3), "Half day"),                      // 9: later rule of one kind
        single(QDate(2025, 3, 3), "Exam day"),                      // 10: ... wins
        yearly(5, 1, "", 2025, 2026),                               // 11: yearly for two years
        yearly(6, 12, ""),                                          // 12: a holiday in the exams
    };
    return calendar;
}

struct PrecedenceCase {
    const char* name;
    QDate date;
    QString plan;
    // rule is the index in calendar.rules of the deciding rule, or -1 when the weekday default
    // decides.
    PlanChoice::Source source;
    int rule;
};

// gtest prints a case by its name.
void PrintTo(const PrecedenceCase& c, std::ostream* os) {
    *os << c.name;
}

class PrecedenceTest : public testing::TestWithParam<PrecedenceCase> {};

TEST_P(PrecedenceTest, PlanOnDate) {
    const PrecedenceCase& c = GetParam();
    const SiteCalendar calendar = school();
    const PlanChoice choice = calendar.planOn(c.date);
    // reason needs the rules and the date to name the deciding rule, so a failure shows why the
    // plan was picked.
    EXPECT_EQ(choice.plan, c.plan) << choice.reason(calendar.rules, c.date).toStdString();
    EXPECT_EQ(choice.source, c.source);
    EXPECT_EQ(choice.ruleIndex, c.rule);
}

// 2027-02-28 is a Sunday and 2027-03-01 a Monday, so in a year without a leap day the leap-day
// rule moves to neither neighbour, and the weekday decides. 2025-06-12 lies in exam range 3, but
// yearly rule 12 beats it.
INSTANTIATE_TEST_SUITE_P(
    SiteCalendarTest, PrecedenceTest,
    testing::Values(
        PrecedenceCase{"Monday", QDate(2024, 12, 2), "Regular day", PlanChoice::Weekday, -1},
        PrecedenceCase{"Friday", QDate(2024, 12, 6), "Half day", PlanChoice::Weekday, -1},
        PrecedenceCase{"Sunday_no_plan", QDate(2024, 12, 8), "", PlanChoice::Weekday, -1},
        PrecedenceCase{"range_first_day", QDate(2024, 12, 21), "", PlanChoice::DateRange, 0},
        PrecedenceCase{"range_beats_weekday", QDate(2024, 12, 30), "", PlanChoice::DateRange, 0},
        PrecedenceCase{"range_across_new_year", QDate(2025, 1, 6), "", PlanChoice::DateRange, 0},
        PrecedenceCase{"day_after_range", QDate(2025, 1, 7), "Regular day", PlanChoice::Weekday, -1},
        PrecedenceCase{"single_beats_range", QDate(2024, 12, 23), "Half day", PlanChoice::SingleDate, 7},
        PrecedenceCase{"yearly_in_range", QDate(2024, 12, 25), "", PlanChoice::YearlyDate, 1},
        PrecedenceCase{"yearly_new_year", QDate(2025, 1, 1), "", PlanChoice::YearlyDate, 2},
        PrecedenceCase{"yearly_next_year", QDate(2026, 1, 1), "", PlanChoice::YearlyDate, 2},
        PrecedenceCase{"yearly_other_year", QDate(2026, 6, 9), "", PlanChoice::YearlyDate, 4},
        PrecedenceCase{"yearly_beats_plan_range", QDate(2025, 6, 12), "", PlanChoice::YearlyDate, 12},
        PrecedenceCase{"plan_range", QDate(2025, 6, 13), "Exam day", PlanChoice::DateRange, 3},
        PrecedenceCase{"single_beats_yearly", QDate(2025, 6, 9), "Exam day", PlanChoice::SingleDate, 5},
        PrecedenceCase{"shorter_range_wins", QDate(2025, 6, 10), "Half day", PlanChoice::DateRange, 6},
        PrecedenceCase{"leap_day", QDate(2028, 2, 29), "Half day", PlanChoice::YearlyDate, 8},
        PrecedenceCase{"no_leap_day_28th", QDate(2027, 2, 28), "", PlanChoice::Weekday, -1},
        PrecedenceCase{"no_leap_day_1st", QDate(2027, 3, 1), "Regular day", PlanChoice::Weekday, -1},
        PrecedenceCase{"later_single_wins", QDate(2025, 3, 3), "Exam day", PlanChoice::SingleDate, 10},
        PrecedenceCase{"yearly_before_its_years", QDate(2024, 5, 1), "Regular day", PlanChoice::Weekday, -1},
        PrecedenceCase{"yearly_in_its_years", QDate(2026, 5, 1), "", PlanChoice::YearlyDate, 11},
        PrecedenceCase{"yearly_after_its_years", QDate(2028, 5, 1), "Regular day", PlanChoice::Weekday, -1}),
    [](const testing::TestParamInfo<PrecedenceCase>& info) { return std::string(info.param.name); });

TEST(SiteCalendarTest, ReasonNamesTheRule) {
    const SiteCalendar calendar = school();
    // The reason gives the plan, or "no plan", then in parentheses the rule kind and its dates,
    // with the note after a colon when there is one, or else the weekday name. Rule 0 has no note,
    // so nothing follows its range.
    EXPECT_EQ(calendar.planOn(QDate(2025, 6, 9)).reason(calendar.rules, QDate(2025, 6, 9)),
              "Exam day (date 2025-06-09: make-up exam)");
    EXPECT_EQ(calendar.planOn(QDate(2024, 12, 27)).reason(calendar.rules, QDate(2024, 12, 27)),
              "no plan (range 2024-12-21..2025-01-06)");
    EXPECT_EQ(calendar.planOn(QDate(2024, 12, 2)).reason(calendar.rules, QDate(2024, 12, 2)),
              "Regular day (Monday)");
}

struct ProblemCase {
    const char* name;
    // change alters one thing in a valid school(); only the first problem is matched, so that
    // change's problem must be listed first.
    std::function<void(SiteCalendar&)> change;
    const char* expected;  // a part of the first problem
};

// gtest prints a case by its name.
void PrintTo(const ProblemCase& c, std::ostream* os) {
    *os << c.name;
}

class ProblemTest : public testing::TestWithParam<ProblemCase> {};

TEST_P(ProblemTest, Refused) {
    SiteCalendar calendar = school();
    ASSERT_TRUE(calendar.problems().isEmpty()) << calendar.problems().join("; ").toStdString();
    GetParam().change(calendar);
    // Messages number rules, events and exceptions from 1, so rules[3] is reported as "date rule
    // 4", and weekdayPlans[6] is reported as "Sunday".
    const QStringList problems = calendar.problems();
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_TRUE(problems.first().contains(GetParam().expected)) << problems.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    SiteCalendarTest, ProblemTest,
    testing::Values(
        ProblemCase{"unknown_weekday_plan", [](SiteCalendar& c) { c.weekdayPlans[6] = "Sunday"; },
                    "Sunday: there is no plan \"Sunday\""},
        ProblemCase{"unknown_rule_plan", [](SiteCalendar& c) { c.rules[3].plan = "Exams"; },
                    "date rule 4: there is no plan \"Exams\""},
        ProblemCase{"range_backwards", [](SiteCalendar& c) { c.rules[0].last = QDate(2024, 12, 1); },
                    "date rule 1: a range needs"},
        ProblemCase{"february_30",
                    [](SiteCalendar& c) {
                        // Rule 1 is yearly. Feb 30 exists in no year, unlike Feb 29, which rule 8
                        // is allowed to use.
                        c.rules[1].month = 2;
                        c.rules[1].day = 30;
                    },
                    "2-30 is not a day of the year"},
        ProblemCase{"duplicate_plan", [](SiteCalendar& c) { c.plans.append(plan("Half day")); },
                    "two plans are named \"Half day\""},
        ProblemCase{"empty_name", [](SiteCalendar& c) { c.plans[0].name = " "; }, "a plan needs a name"},
        ProblemCase{"long_name", [](SiteCalendar& c) { c.plans[0].name = QString(61, 'x'); },
                    "1 to 60 characters"},
        ProblemCase{"bell_without_sound", [](SiteCalendar& c) { c.plans[0].events[0].sound.clear(); },
                    "event 1 (08:00): a bell event needs"},
        ProblemCase{"bell_path", [](SiteCalendar& c) { c.plans[0].events[0].sound = "../etc/passwd"; },
                    "is not the file name of a bell sound"},
        ProblemCase{"no_zones", [](SiteCalendar& c) { c.plans[0].events[0].targets.zones.clear(); },
                    "it acts on no zone"},
        ProblemCase{"duration_on_bell", [](SiteCalendar& c) { c.plans[0].events[0].durationSeconds = 30; },
                    "only for a start"},
        ProblemCase{"speak_too_long",
                    [](SiteCalendar& c) {
                        // The sound is cleared with the change to speech, so the 2001-character
                        // text is the only fault.
                        PlanEvent& e = c.plans[0].events[0];
                        e.action = PlanEvent::Speak;
                        e.sound.clear();
                        e.text = QString(2001, 'a');
                    },
                    "2001 characters"},
        ProblemCase{"too_many_events",
                    [](SiteCalendar& c) {
                        // The original event plus 200 copies makes 201, one past the 200 the
                        // message names.
                        for (int i = 0; i < 200; ++i) {
                            c.plans[0].events.append(c.plans[0].events[0]);
                        }
                    },
                    "201 events; at most 200"},
        ProblemCase{"too_many_rules",
                    [](SiteCalendar& c) { c.rules = QList<CalendarRule>(2001, c.rules[0]); },
                    "at most 100 plans, 2000 date rules"},
        ProblemCase{"exception_without_author",
                    [](SiteCalendar& c) {
                        // school() has no exceptions, so this one is exception 1; its author is
                        // empty.
                        c.exceptions.append(SiteCalendar::skipDay(QDate(2025, 1, 1), {}, "", {}));
                    },
                    "exception 1: an exception says who set it"}),
    [](const testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

// "skip today" holds for its day only; "pause until" up to the day before the resume date; an
// exception of chosen zones leaves the others alone; ended exceptions are dropped.
TEST(SiteCalendarTest, ExceptionsEndByThemselves) {
    SiteCalendar calendar = school();
    const QDate monday(2025, 3, 10);
    // An empty zone list makes the skip apply to the whole site. The pause covers zones 2 and 3
    // from Monday until the 14th, its resume date.
    calendar.exceptions = {SiteCalendar::skipDay(monday, {}, "admin", {}),
                           SiteCalendar::pauseUntil(monday, QDate(2025, 3, 14), {2, 3}, "quorvactl", {})};
    EXPECT_TRUE(calendar.isSiteQuiet(monday));
    // Zone 7 is in no exception's list and is quiet only through the site-wide skip.
    EXPECT_TRUE(calendar.isQuiet(7, monday));
    EXPECT_FALSE(calendar.isSiteQuiet(monday.addDays(1)));
    EXPECT_FALSE(calendar.isQuiet(7, monday.addDays(1)));
    EXPECT_TRUE(calendar.isQuiet(2, QDate(2025, 3, 13)));
    EXPECT_FALSE(calendar.isQuiet(2, QDate(2025, 3, 14))) << "plans run again on the resume date";
    EXPECT_FALSE(calendar.isQuiet(1, QDate(2025, 3, 13)));

    // dropEnded removes exceptions that ended before the given day and reports whether any went.
    // On Monday both still hold; on Tuesday the Monday skip goes; on the resume date the pause
    // goes, as its last quiet day was the 13th.
    EXPECT_FALSE(calendar.dropEnded(monday));
    EXPECT_TRUE(calendar.dropEnded(monday.addDays(1)));
    ASSERT_EQ(calendar.exceptions.size(), 1);
    EXPECT_EQ(calendar.exceptions[0].setBy, "quorvactl");
    EXPECT_TRUE(calendar.dropEnded(QDate(2025, 3, 14)));
    EXPECT_TRUE(calendar.exceptions.isEmpty());
}

}  // namespace
