// The day plans' events driven through days and both daylight-saving changes of Europe/Berlin by
// calling the evaluation as the scheduler does (every 5 s of a simulated clock); exceptions ending
// by themselves; restart recovery.

#include <gtest/gtest.h>

#include <QTimeZone>

#include "zones/schedule/PlanSchedule.h"

namespace {

const QTimeZone& berlin() {
    static const QTimeZone zone("Europe/Berlin");
    return zone;
}

PlanEvent event(const QTime& time, PlanEvent::Action action, const QList<int>& zones, int duration = 0) {
    PlanEvent e;
    e.time = time;
    e.action = action;
    e.targets.zones = zones;
    e.durationSeconds = duration;
    if (action == PlanEvent::Bell) {
        e.sound = QStringLiteral("bell.mp3");
    }
    return e;
}

struct Fired {
    QDateTime at;
    QString key;
    QList<int> zones;
};

std::vector<Fired> simulate(const SiteCalendar& calendar, const QDateTime& from, const QDateTime& to) {
    PlanSchedule::FiredEvents fired;
    std::vector<Fired> all;
    for (QDateTime now = from; now < to; now = now.addSecs(5)) {
        for (const PlanFiring& f : PlanSchedule::evaluate(calendar, now, fired)) {
            all.push_back({now, f.event.key(), f.zones});
        }
    }
    return all;
}

QDateTime local(int y, int m, int d, int h = 0, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min), berlin());
}

// Every day runs "Day": a bell at 02:30 on zone 1 (a time the DST changes skip or repeat) and at
// 08:00 on zones 1 and 2.
SiteCalendar everyDay() {
    SiteCalendar calendar;
    calendar.plans = {
        {"Day", {event(QTime(2, 30), PlanEvent::Bell, {1}), event(QTime(8, 0), PlanEvent::Bell, {1, 2})}}};
    calendar.weekdayPlans.fill("Day");
    return calendar;
}

struct DstCase {
    const char* name;
    QDate day;
    QDateTime expected;  // the one firing of the 02:30 bell that day
    int offsetHours;     // UTC offset at that firing
};

// gtest prints a case by its name.
void PrintTo(const DstCase& c, std::ostream* os) {
    *os << c.name;
}

class PlanDstTest : public testing::TestWithParam<DstCase> {};

TEST_P(PlanDstTest, FiresOnceOnTheDay) {
    const DstCase& c = GetParam();
    const QDateTime from(c.day, QTime(0, 0), berlin());
    const auto fired = simulate(everyDay(), from, from.addDays(1));
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].at, c.expected) << fired[0].at.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(fired[0].at.offsetFromUtc(), c.offsetHours * 3600);
    EXPECT_EQ(fired[1].at.time(), QTime(8, 0));
    EXPECT_EQ(fired[1].zones, (QList<int>{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(
    PlanScheduleTest, PlanDstTest,
    testing::Values(DstCase{"ordinary_day", QDate(2025, 3, 29), local(2025, 3, 29, 2, 30), 1},
                    // 02:00 -> 03:00: 02:30 does not exist and fires in the first minute after the gap.
                    DstCase{"spring_forward", QDate(2025, 3, 30), local(2025, 3, 30, 3, 0), 2},
                    // 03:00 -> 02:00: 02:30 occurs twice and fires the first time only.
                    DstCase{"fall_back", QDate(2025, 10, 26),
                            QDateTime(QDate(2025, 10, 26), QTime(0, 30), Qt::UTC).toTimeZone(berlin()), 2}),
    [](const testing::TestParamInfo<DstCase>& info) { return std::string(info.param.name); });

// A started program misses what was before: nothing is caught up, the next day fires as usual.
TEST(PlanScheduleTest, MissedMinutesAreNotCaughtUp) {
    const auto fired = simulate(everyDay(), local(2025, 5, 6, 8, 1), local(2025, 5, 7, 8, 1));
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].at, local(2025, 5, 7, 2, 30));
    EXPECT_EQ(fired[1].at, local(2025, 5, 7, 8, 0));
}

// Two weeks with a weekend, a holiday, an exam day, a skip-today of the site and a pause of zone 2:
// the 08:00 bell rings on the right days only, and the exceptions end by themselves.
TEST(PlanScheduleTest, TwoWeeksWithRulesAndExceptions) {
    SiteCalendar calendar;
    calendar.plans = {{"Regular day", {event(QTime(8, 0), PlanEvent::Bell, {1, 2})}},
                      {"Exam day", {event(QTime(9, 0), PlanEvent::Bell, {1, 2})}}};
    calendar.weekdayPlans = {
        "Regular day", "Regular day", "Regular day", "Regular day", "Regular day", "", ""};
    CalendarRule holiday;
    holiday.kind = CalendarRule::YearlyDate;
    holiday.month = 5;
    holiday.day = 1;  // Thursday 2025-05-01
    CalendarRule exam;
    exam.first = QDate(2025, 5, 6);
    exam.plan = "Exam day";
    calendar.rules = {holiday, exam};
    calendar.exceptions = {SiteCalendar::skipDay(QDate(2025, 5, 8), {}, "admin", {}),
                           SiteCalendar::pauseUntil(QDate(2025, 5, 9), QDate(2025, 5, 13), {2}, "admin", {})};
    const auto fired = simulate(calendar, local(2025, 4, 28), local(2025, 5, 15));
    QStringList seen;
    for (const Fired& f : fired) {
        QStringList zones;
        for (int id : f.zones) {
            zones << QString::number(id);
        }
        seen << f.at.toString("MM-dd HH:mm ") + zones.join(",");
    }
    EXPECT_EQ(seen, QStringList({"04-28 08:00 1,2", "04-29 08:00 1,2", "04-30 08:00 1,2",  // holiday 05-01
                                 "05-02 08:00 1,2",                                        // weekend
                                 "05-05 08:00 1,2", "05-06 09:00 1,2", "05-07 08:00 1,2",  // skip 05-08
                                 "05-09 08:00 1",                                          // zone 2 paused
                                 "05-12 08:00 1", "05-13 08:00 1,2", "05-14 08:00 1,2"}));
}

// A plan event fires once per day even when the plan is edited after it fired (events are known by
// what they do), and an event added for a later minute still fires.
TEST(PlanScheduleTest, EditedPlanDoesNotRepeat) {
    SiteCalendar calendar = everyDay();
    PlanSchedule::FiredEvents fired;
    const QDateTime eight = local(2025, 5, 6, 8, 0);
    ASSERT_EQ(PlanSchedule::evaluate(calendar, eight, fired).size(), 1);
    calendar.plans[0].events.prepend(event(QTime(8, 1), PlanEvent::Start, {3}));
    EXPECT_TRUE(PlanSchedule::evaluate(calendar, eight.addSecs(30), fired).isEmpty());
    const auto later = PlanSchedule::evaluate(calendar, eight.addSecs(60), fired);
    ASSERT_EQ(later.size(), 1);
    EXPECT_EQ(later[0].event.action, PlanEvent::Start);
}

struct LeftCase {
    const char* name;
    QTime now;
    QMap<int, QTime> playing;  // zone -> the start that would have it playing
};

// gtest prints a case by its name.
void PrintTo(const LeftCase& c, std::ostream* os) {
    *os << c.name;
}

class PlanLeftPlayingTest : public testing::TestWithParam<LeftCase> {};

// Zone 1 starts at 08:00 and stops at 12:00; zone 2 starts at 09:00 for 30 minutes; zone 3 rings a
// bell at 08:00; zone 4 starts twice, at 07:00 and at 10:00 after a stop at 09:00.
TEST_P(PlanLeftPlayingTest, WouldBePlaying) {
    SiteCalendar calendar;
    calendar.plans = {
        {"Day",
         {event(QTime(8, 0), PlanEvent::Start, {1}), event(QTime(9, 0), PlanEvent::Start, {2}, 1800),
          event(QTime(8, 0), PlanEvent::Bell, {3}), event(QTime(12, 0), PlanEvent::Stop, {1}),
          event(QTime(7, 0), PlanEvent::Start, {4}), event(QTime(9, 0), PlanEvent::Stop, {4}),
          event(QTime(10, 0), PlanEvent::Start, {4})}}};
    calendar.weekdayPlans.fill("Day");
    const LeftCase& c = GetParam();
    const auto playing = PlanSchedule::leftPlaying(calendar, QDateTime(QDate(2025, 5, 6), c.now, berlin()));
    QMap<int, QTime> times;
    for (auto it = playing.cbegin(); it != playing.cend(); ++it) {
        times.insert(it.key(), it.value().time);
    }
    EXPECT_EQ(times, c.playing);
}

INSTANTIATE_TEST_SUITE_P(
    PlanScheduleTest, PlanLeftPlayingTest,
    testing::Values(LeftCase{"before_all", QTime(6, 0), {}},
                    LeftCase{"start_in_current_minute", QTime(8, 0, 30), {{4, QTime(7, 0)}}},
                    LeftCase{"during_duration", QTime(9, 10), {{1, QTime(8, 0)}, {2, QTime(9, 0)}}},
                    LeftCase{"duration_over", QTime(9, 30), {{1, QTime(8, 0)}}},
                    LeftCase{"restarted_later", QTime(11, 0), {{1, QTime(8, 0)}, {4, QTime(10, 0)}}},
                    LeftCase{"after_stop", QTime(12, 5), {{4, QTime(10, 0)}}}),
    [](const testing::TestParamInfo<LeftCase>& info) { return std::string(info.param.name); });

// A zone kept quiet today, or a day without a plan, leaves nothing to recover.
TEST(PlanScheduleTest, LeftPlayingRespectsExceptionsAndNoPlan) {
    SiteCalendar calendar;
    calendar.plans = {{"Day", {event(QTime(8, 0), PlanEvent::Start, {1, 2})}}};
    calendar.weekdayPlans = {"Day", "Day", "Day", "Day", "Day", "", ""};
    calendar.exceptions = {SiteCalendar::skipDay(QDate(2025, 5, 6), {2}, "admin", {})};
    EXPECT_EQ(PlanSchedule::leftPlaying(calendar, local(2025, 5, 6, 10)).keys(), QList<int>({1}));
    EXPECT_EQ(PlanSchedule::leftPlaying(calendar, local(2025, 5, 7, 10)).keys(), QList<int>({1, 2}));
    EXPECT_TRUE(PlanSchedule::leftPlaying(calendar, local(2025, 5, 10, 10)).isEmpty()) << "Saturday";
}

}  // namespace
