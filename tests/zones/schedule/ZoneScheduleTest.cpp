// The scheduler's rule, driven through days, weeks, months and daylight-saving changes by calling
// the evaluation the way the scheduler does: every few seconds of a simulated clock.

#include <QTimeZone>

#include "TestSupport.h"
#include "zones/ZoneRules.h"
#include "zones/schedule/ZoneSchedule.h"

namespace {

struct Firing {
    QDateTime at;
    int index;
    int operation;
};

// Evaluates zone at from, from + step, ... before to, as the scheduler's passes would.
std::vector<Firing> simulate(const ZoneRecord& zone, const QDateTime& from, const QDateTime& to,
                             int stepSeconds, ZoneSchedule::FiredEvents* fired = nullptr) {
    ZoneSchedule::FiredEvents own;
    ZoneSchedule::FiredEvents& bookkeeping = fired ? *fired : own;
    std::vector<Firing> firings;
    for (QDateTime now = from; now < to; now = now.addSecs(stepSeconds)) {
        for (const ZoneEvent& event : ZoneSchedule::evaluate(zone, now, bookkeeping)) {
            firings.push_back({now, event.index, event.operation});
        }
    }
    return firings;
}

ZoneRecord scheduledZone(int repeatType, const QString& events, const QString& repeat = QString()) {
    ZoneRecord zone;
    zone.id = 1;
    zone.flags = ZoneRecord::FlagFiles | ZoneRecord::FlagScheduler;
    zone.eventRepeatType = repeatType;
    zone.eventRepeat = repeat;
    zone.events = events;
    return zone;
}

QDateTime utc(int y, int m, int d, int h = 0, int min = 0, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::UTC);
}

QList<QDate> datesOf(const std::vector<Firing>& firings) {
    QList<QDate> dates;
    for (const Firing& f : firings) {
        dates.append(f.at.date());
    }
    return dates;
}

}  // namespace

// Daily 0;08:00 starts at 08:00 every day, once per day although it is looked at every 5 s; the
// stop line fires the same way.
TEST(ZoneScheduleTest, DailyFiresOncePerDayInItsMinute) {
    const ZoneRecord zone = scheduledZone(ZoneRecord::RepeatDaily, "0;08:00\n1;18:30\n");
    const auto firings = simulate(zone, utc(2024, 5, 6), utc(2024, 5, 9), 5);
    ASSERT_EQ(firings.size(), 6u);
    for (int day = 0; day < 3; ++day) {
        const Firing& start = firings[day * 2];
        const Firing& stop = firings[day * 2 + 1];
        EXPECT_EQ(start.at, utc(2024, 5, 6 + day, 8, 0, 0)) << "at the start of its minute";
        EXPECT_EQ(start.operation, 0);
        EXPECT_EQ(stop.at, utc(2024, 5, 6 + day, 18, 30, 0));
        EXPECT_EQ(stop.operation, 1);
        EXPECT_EQ(stop.index, 1);
    }
}

// Started in the middle of the minute, the event still fires; a minute already over does not (no
// catching up of what was missed).
TEST(ZoneScheduleTest, FiresOnlyWithinItsMinute) {
    const ZoneRecord zone = scheduledZone(ZoneRecord::RepeatDaily, "0;08:00");
    EXPECT_EQ(simulate(zone, utc(2024, 5, 6, 8, 0, 42), utc(2024, 5, 6, 9), 5).size(), 1u);
    EXPECT_TRUE(simulate(zone, utc(2024, 5, 6, 8, 1, 0), utc(2024, 5, 7, 7, 59), 5).empty());
}

// Weekly 6;7: Saturdays and Sundays only.
TEST(ZoneScheduleTest, WeeklyOnWeekendDays) {
    const ZoneRecord zone = scheduledZone(ZoneRecord::RepeatWeekly, "0;09:00", "6;7");
    const auto firings = simulate(zone, utc(2024, 5, 6), utc(2024, 5, 20), 20);  // Monday to Monday
    EXPECT_EQ(datesOf(firings),
              (QList<QDate>{QDate(2024, 5, 11), QDate(2024, 5, 12), QDate(2024, 5, 18), QDate(2024, 5, 19)}));
}

// Junk in eventRepeat is ignored, the integers in it still count; numbers that are no weekday never
// match.
TEST(ZoneScheduleTest, RepeatDaysWithJunkParts) {
    const ZoneRecord zone = scheduledZone(ZoneRecord::RepeatWeekly, "0;09:00", "1;x;;7;abc;9;-1");
    const auto firings = simulate(zone, utc(2024, 5, 6), utc(2024, 5, 20), 20);
    EXPECT_EQ(datesOf(firings),
              (QList<QDate>{QDate(2024, 5, 6), QDate(2024, 5, 12), QDate(2024, 5, 13), QDate(2024, 5, 19)}));
}

// Monthly on the 1st, 15th and 31st: months without a 31st skip it.
TEST(ZoneScheduleTest, MonthlyOnListedDays) {
    const ZoneRecord zone = scheduledZone(ZoneRecord::RepeatMonthly, "0;06:00", "1;15;31");
    const auto firings = simulate(zone, utc(2024, 1, 1), utc(2024, 5, 1), 30);
    EXPECT_EQ(datesOf(firings),
              (QList<QDate>{QDate(2024, 1, 1), QDate(2024, 1, 15), QDate(2024, 1, 31), QDate(2024, 2, 1),
                            QDate(2024, 2, 15), QDate(2024, 3, 1), QDate(2024, 3, 15), QDate(2024, 3, 31),
                            QDate(2024, 4, 1), QDate(2024, 4, 15)}));
}

// A one-time schedule fires on the date of eventTime only, and once until the fired events are
// cleared; an empty or unparsable eventTime counts as today.
TEST(ZoneScheduleTest, OnceOnlyOnItsDateAndUntilCleared) {
    const struct {
        const char* eventTime;
        QDate expected;
    } cases[] = {
        {"2024-05-08 00:00:00", QDate(2024, 5, 8)}, {"", QDate(2024, 5, 7)},
        {"next tuesday", QDate(2024, 5, 7)},        {"2024-05-32 00:00:00", QDate(2024, 5, 7)},
        {"2O24-05-08 00:00:00", QDate(2024, 5, 7)}, {"2024-05-08", QDate(2024, 5, 7)},
        {"2024-05-08 7:30:00", QDate(2024, 5, 7)},  {"2024-05-09 23:59:59", QDate(2024, 5, 9)},
    };
    for (const auto& c : cases) {
        ZoneRecord zone = scheduledZone(ZoneRecord::RepeatOnce, "0;07:30");
        zone.eventTime = c.eventTime;
        ZoneSchedule::FiredEvents fired;
        const auto firings = simulate(zone, utc(2024, 5, 7), utc(2024, 5, 10), 5, &fired);
        EXPECT_EQ(datesOf(firings), QList<QDate>{c.expected}) << c.eventTime;
        // Cleared, it fires again in its minute of its day.
        const QDateTime again(c.expected, QTime(7, 30, 20), Qt::UTC);
        EXPECT_TRUE(ZoneSchedule::evaluate(zone, again, fired).isEmpty()) << c.eventTime;
        fired.clear();
        EXPECT_EQ(ZoneSchedule::evaluate(zone, again, fired).size(), 1) << c.eventTime;
    }
}

// Event lines that are malformed never fire; an operation that is neither start nor stop fires but
// is left to the caller; text in the operation field counts as start.
TEST(ZoneScheduleTest, MalformedEventLines) {
    const struct {
        const char* line;
        bool fires;
        int operation;
        QTime at;
    } cases[] = {
        {"2;09:00", true, 2, QTime(9, 0)},
        {";", false, 0, {}},
        {"0;25:61", false, 0, {}},
        {"x;07:30", true, 0, QTime(7, 30)},
        {"0", false, 0, {}},
        {"1;7:5", false, 0, {}},
        {" 1 ; 10:00 ", true, 1, QTime(10, 0)},
        {"1;23:59;extra;fields", true, 1, QTime(23, 59)},
        {"0;24:00", false, 0, {}},
        {"0;-1:30", false, 0, {}},
    };
    for (const auto& c : cases) {
        const ZoneRecord zone = scheduledZone(ZoneRecord::RepeatDaily, QString::fromLatin1(c.line));
        const auto firings = simulate(zone, utc(2024, 5, 6), utc(2024, 5, 7), 5);
        ASSERT_EQ(firings.size(), c.fires ? 1u : 0u) << c.line;
        if (c.fires) {
            EXPECT_EQ(firings[0].operation, c.operation) << c.line;
            EXPECT_EQ(firings[0].at.time(), c.at) << c.line;
        }
    }
}

// Zones the scheduler leaves alone: no "Scheduler" flag, no events, an unknown repetition.
TEST(ZoneScheduleTest, UnscheduledZonesNeverFire) {
    ZoneRecord noFlag = scheduledZone(ZoneRecord::RepeatDaily, "0;08:00");
    noFlag.setFlag(ZoneRecord::FlagScheduler, false);
    const ZoneRecord noEvents = scheduledZone(ZoneRecord::RepeatDaily, "");
    const ZoneRecord onlyBlankLines = scheduledZone(ZoneRecord::RepeatDaily, "\n\n");
    const ZoneRecord unknownRepeat = scheduledZone(7, "0;08:00");
    for (const ZoneRecord& zone : {noFlag, noEvents, onlyBlankLines, unknownRepeat}) {
        EXPECT_TRUE(simulate(zone, utc(2024, 5, 6), utc(2024, 5, 7), 5).empty()) << qPrintable(zone.events);
    }
}

struct DstCase {
    const char* name;
    QDate day;
    const char* events;
    // Expected local firing minutes of that day, in order.
    std::vector<std::string> expected;
};

void PrintTo(const DstCase& c, std::ostream* out) {
    *out << c.name;
}

class ZoneScheduleDstTest : public ::testing::TestWithParam<DstCase> {};

// Across daylight-saving changes every event fires once: a time skipped by the spring-forward gap in
// the first minute after it, a time that occurs twice on the fall-back day the first time.
TEST_P(ZoneScheduleDstTest, EachEventFiresOncePerDay) {
    const DstCase c = GetParam();
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid()) << "time zone data missing";
    for (int repeat : {ZoneRecord::RepeatDaily, ZoneRecord::RepeatOnce}) {
        ZoneRecord zone = scheduledZone(repeat, QString::fromLatin1(c.events));
        zone.eventTime = c.day.toString("yyyy-MM-dd") + " 00:00:00";
        // The scheduler's clock: real instants, shown as Berlin local time.
        const QDateTime from = QDateTime(c.day, QTime(0, 0), berlin);
        const QDateTime to = QDateTime(c.day.addDays(1), QTime(0, 0), berlin);
        const auto firings = simulate(zone, from, to, 5);
        std::vector<std::string> minutes;
        for (const Firing& f : firings) {
            EXPECT_EQ(f.at.date(), c.day);
            minutes.push_back(f.at.time().toString("HH:mm").toStdString());
        }
        EXPECT_EQ(minutes, c.expected) << (repeat == ZoneRecord::RepeatDaily ? "daily" : "once");
    }
}

INSTANTIATE_TEST_SUITE_P(Berlin, ZoneScheduleDstTest,
                         ::testing::Values(
                             // 2024-03-31: 02:00 CET becomes 03:00 CEST.
                             DstCase{"SpringForward",
                                     QDate(2024, 3, 31),
                                     "0;01:59\n0;02:00\n1;02:30\n0;02:59\n0;03:00\n1;03:01",
                                     {"01:59", "03:00", "03:00", "03:00", "03:00", "03:01"}},
                             // 2024-10-27: 03:00 CEST becomes 02:00 CET; 02:00 to 02:59 happen twice.
                             DstCase{"FallBack",
                                     QDate(2024, 10, 27),
                                     "0;01:59\n0;02:00\n1;02:30\n0;02:59\n0;03:00",
                                     {"01:59", "02:00", "02:30", "02:59", "03:00"}},
                             DstCase{
                                 "OrdinaryDay", QDate(2024, 6, 2), "0;02:30\n1;03:00", {"02:30", "03:00"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// On the fall-back day the first 02:30 is the one that fires (before the clocks go back).
TEST(ZoneScheduleTest, FallBackFiresAtTheFirstOccurrence) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const ZoneRecord zone = scheduledZone(ZoneRecord::RepeatDaily, "0;02:30");
    const auto firings =
        simulate(zone, utc(2024, 10, 26, 22).toTimeZone(berlin), utc(2024, 10, 27, 4).toTimeZone(berlin), 5);
    ASSERT_EQ(firings.size(), 1u);
    EXPECT_EQ(firings[0].at.toUTC(), utc(2024, 10, 27, 0, 30));
}

// The gap test itself: which local times exist.
TEST(ZoneScheduleTest, LocalTimesInTheGapDoNotExist) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const QDate spring(2024, 3, 31);
    EXPECT_TRUE(ZoneSchedule::existsOn(spring, QTime(1, 59), berlin));
    EXPECT_FALSE(ZoneSchedule::existsOn(spring, QTime(2, 0), berlin));
    EXPECT_FALSE(ZoneSchedule::existsOn(spring, QTime(2, 59), berlin));
    EXPECT_TRUE(ZoneSchedule::existsOn(spring, QTime(3, 0), berlin));
    EXPECT_TRUE(ZoneSchedule::existsOn(QDate(2024, 10, 27), QTime(2, 30), berlin));
    EXPECT_TRUE(ZoneSchedule::existsOn(spring, QTime(2, 30), QTimeZone::utc()));
}

// Restart recovery: a zone is left playing when the last of today's events before the current
// minute is a start; a later stop, another day, an event still to come or not being scheduled at all
// leave it stopped.
TEST(ZoneScheduleTest, WhichZonesAScheduleLeavesPlaying) {
    const struct {
        const char* name;
        int repeatType;
        const char* events;
        const char* repeat;
        const char* date;  // eventTime of a one-time schedule
        QDateTime now;
        bool playing;
        const char* start;  // the start that left it playing
    } cases[] = {
        {"daily, inside the window", ZoneRecord::RepeatDaily, "0;08:00\n1;18:00", "", "",
         utc(2024, 5, 6, 9, 30), true, "08:00"},
        {"daily, after the stop", ZoneRecord::RepeatDaily, "0;08:00\n1;18:00", "", "",
         utc(2024, 5, 6, 18, 30), false, ""},
        {"daily, before the start", ZoneRecord::RepeatDaily, "0;08:00\n1;18:00", "", "",
         utc(2024, 5, 6, 7, 59, 59), false, ""},
        {"the start's own minute belongs to the scheduler", ZoneRecord::RepeatDaily, "0;08:00", "", "",
         utc(2024, 5, 6, 8, 0, 30), false, ""},
        {"lines out of time order", ZoneRecord::RepeatDaily, "1;12:00\n0;13:00\n0;08:00", "", "",
         utc(2024, 5, 6, 14, 0), true, "13:00"},
        {"stop after a second start", ZoneRecord::RepeatDaily, "0;08:00\n0;10:00\n1;11:00", "", "",
         utc(2024, 5, 6, 11, 30), false, ""},
        {"start and stop in one minute: the later line wins", ZoneRecord::RepeatDaily, "0;08:00\n1;08:00", "",
         "", utc(2024, 5, 6, 9, 0), false, ""},
        {"stop and start in one minute", ZoneRecord::RepeatDaily, "1;08:00\n0;08:00", "", "",
         utc(2024, 5, 6, 9, 0), true, "08:00"},
        {"operations that do nothing are passed over", ZoneRecord::RepeatDaily, "0;08:00\n2;09:00\n9;bad", "",
         "", utc(2024, 5, 6, 9, 30), true, "08:00"},
        {"weekly on a listed day (Monday)", ZoneRecord::RepeatWeekly, "0;08:00", "1;3", "",
         utc(2024, 5, 6, 9, 0), true, "08:00"},
        {"weekly on another day (Tuesday)", ZoneRecord::RepeatWeekly, "0;08:00", "1;3", "",
         utc(2024, 5, 7, 9, 0), false, ""},
        {"monthly on its day", ZoneRecord::RepeatMonthly, "0;06:00", "6", "", utc(2024, 5, 6, 9, 0), true,
         "06:00"},
        {"monthly on another day", ZoneRecord::RepeatMonthly, "0;06:00", "5", "", utc(2024, 5, 6, 9, 0),
         false, ""},
        {"once, on its date", ZoneRecord::RepeatOnce, "0;08:00", "", "2024-05-06 00:00:00",
         utc(2024, 5, 6, 9, 0), true, "08:00"},
        {"once, the day after its date", ZoneRecord::RepeatOnce, "0;08:00", "", "2024-05-06 00:00:00",
         utc(2024, 5, 7, 9, 0), false, ""},
        {"once without a date", ZoneRecord::RepeatOnce, "0;08:00", "", "", utc(2024, 5, 6, 9, 0), false, ""},
        {"yesterday's start is not today's", ZoneRecord::RepeatDaily, "0;20:00", "", "",
         utc(2024, 5, 6, 1, 0), false, ""},
    };
    for (const auto& c : cases) {
        ZoneRecord zone =
            scheduledZone(c.repeatType, QString::fromLatin1(c.events), QString::fromLatin1(c.repeat));
        zone.eventTime = QString::fromLatin1(c.date);
        ZoneEvent start;
        EXPECT_EQ(ZoneSchedule::isLeftPlaying(zone, c.now, &start), c.playing) << c.name;
        if (c.playing) {
            EXPECT_EQ(start.time.toString("HH:mm"), QString::fromLatin1(c.start)) << c.name;
            EXPECT_EQ(start.operation, ZoneEvent::Start) << c.name;
        }
        // An announcement is not spoken again late, whatever its schedule.
        ZoneRecord spoken = zone;
        spoken.flags = (zone.flags & ~ZoneRules::kSourceMask) | ZoneRecord::FlagAnnouncement;
        EXPECT_FALSE(ZoneSchedule::isLeftPlaying(spoken, c.now)) << c.name;
        // Without the scheduler flag nothing is recovered.
        zone.setFlag(ZoneRecord::FlagScheduler, false);
        EXPECT_FALSE(ZoneSchedule::isLeftPlaying(zone, c.now)) << c.name;
    }
}
