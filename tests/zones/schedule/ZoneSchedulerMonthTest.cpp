// A month of schedules in a few seconds: the zone manager's scheduler, on an injected clock stepped
// 20 s at a time, runs once, daily, weekly and monthly zones through a whole month that holds a
// daylight-saving change, in Europe/Berlin and in America/New_York, in spring and in autumn. Every
// event must fire exactly once on each day its zone is scheduled, in its own minute, or in the first
// minute after a spring-forward gap, and on a fall-back day at the first of the two occurrences.

#include <QTemporaryDir>
#include <QTimeZone>
#include <map>
#include <mutex>
#include <tuple>

#include "TestSupport.h"
#include "core/RDLog.h"
#include "zones/manager/ZoneManager.h"
#include "zones/store/ZoneStore.h"

namespace {

// Daylight-saving facts of 2024 (tz database), the oracle of this test.
struct MonthCase {
    const char* name;
    const char* zone;
    QDate from;        // the month runs from 00:00 of this day for 31 days
    QDate changeDay;   // the day of the change inside the month
    bool spring;       // spring forward (a gap) or fall back (a repeated hour)
    QTime changeFrom;  // spring: first missing minute; autumn: first repeated minute
    QTime changeTo;    // spring: first minute after the gap; autumn: end of the repeated hour
};

void PrintTo(const MonthCase& c, std::ostream* out) {
    *out << c.name;
}

struct ZoneCase {
    const char* name;
    int repeatType;
    const char* repeat;
    const char* events;
    bool onChangeDay;  // a once-only zone: its date is the change day
};

// The zones of every month: events in the gap or the repeated hour, around midnight and at noon.
const ZoneCase kZones[] = {
    {"daily", ZoneRecord::RepeatDaily, "", "0;02:30\n1;01:30\n0;12:00\n1;23:59\n0;00:00", false},
    {"weekly", ZoneRecord::RepeatWeekly, "3;7", "0;02:15\n1;02:45", false},
    {"monthly", ZoneRecord::RepeatMonthly, "3;10;27;31", "0;02:00\n1;03:00", false},
    {"once", ZoneRecord::RepeatOnce, "", "0;02:30\n1;04:00", true},
};

bool scheduledOn(const ZoneCase& z, const QDate& day, const QDate& changeDay) {
    const QList<int> days = ZoneRecord::parseRepeatDays(QString::fromLatin1(z.repeat));
    switch (z.repeatType) {
        case ZoneRecord::RepeatDaily:
            return true;
        case ZoneRecord::RepeatWeekly:
            return days.contains(day.dayOfWeek());
        case ZoneRecord::RepeatMonthly:
            return days.contains(day.day());
        default:
            return day == changeDay;
    }
}

class ZoneSchedulerMonthTest : public ::testing::TestWithParam<MonthCase> {};

}  // namespace

TEST_P(ZoneSchedulerMonthTest, EveryEventFiresExactlyOnce) {
    const MonthCase c = GetParam();
    const QTimeZone zone(QByteArray(c.zone));
    ASSERT_TRUE(zone.isValid()) << "time zone data missing: " << c.zone;
    QTemporaryDir dir;
    ASSERT_TRUE(openLogFile(dir.filePath("run.log")));
    ZoneStore database;
    ASSERT_TRUE(database.open(dir.filePath("RTP.db"), QStringLiteral("rtp-month")));
    QDateTime now(c.from, QTime(0, 0), zone);
    std::mutex clockMutex;  // the manager may read its clock on its operation thread too
    ZoneManager::Options options;
    options.database = &database;
    options.runScheduler = false;  // this test makes every pass itself
    options.clock = [&] {
        std::lock_guard<std::mutex> lock(clockMutex);
        return now;
    };
    auto manager = std::make_unique<ZoneManager>(options);

    // Zones without a source: the scheduler fires them, their starts fail at once and quietly.
    std::map<int, const ZoneCase*> byId;
    for (const ZoneCase& z : kZones) {
        ZoneRecord record;
        record.name = QString::fromLatin1(z.name);
        record.address = QStringLiteral("127.0.0.1:9");
        record.setFlag(ZoneRecord::FlagScheduler, true);
        record.eventRepeatType = z.repeatType;
        record.eventRepeat = QString::fromLatin1(z.repeat);
        record.events = QString::fromLatin1(z.events);
        if (z.onChangeDay) {
            record.eventTime = c.changeDay.toString("yyyy-MM-dd") + " 00:00:00";
        }
        int id = -1;
        ASSERT_TRUE(manager->addZone(record, &id));
        byId[id] = &z;
    }
    manager->loadZones();

    // Every firing: (zone, event, local day) -> instants.
    std::map<std::tuple<int, QString, QDate>, std::vector<QDateTime>> fired;
    const QDateTime end(c.from.addDays(31), QTime(0, 0), zone);
    for (QDateTime step = now; step < end; step = step.addSecs(20)) {
        {
            std::lock_guard<std::mutex> lock(clockMutex);
            now = step;
        }
        manager->scheduler().pass();
        for (const auto& [id, z] : byId) {
            const ZoneSchedule::FiredEvents events = manager->scheduler().firedEvents(id);
            for (auto it = events.begin(); it != events.end(); ++it) {
                if (it.value() == step) {
                    fired[{id, it.key(), step.date()}].push_back(step);
                }
            }
        }
    }

    // What should have fired, from the facts above.
    const int summerOffset = c.spring
                                 ? zone.offsetFromUtc(QDateTime(c.changeDay.addDays(1), QTime(12, 0), zone))
                                 : zone.offsetFromUtc(QDateTime(c.changeDay.addDays(-1), QTime(12, 0), zone));
    int expected = 0;
    for (const auto& [id, z] : byId) {
        for (QDate day = c.from; day < c.from.addDays(31); day = day.addDays(1)) {
            if (!scheduledOn(*z, day, c.changeDay)) {
                continue;
            }
            for (const ZoneEvent& event : ZoneRecord::parseEvents(QString::fromLatin1(z->events))) {
                const QString key = ZoneSchedule::eventKey(event);
                const auto found = fired.find({id, key, day});
                ASSERT_NE(found, fired.end()) << z->name << " " << qPrintable(key) << " never fired on "
                                              << qPrintable(day.toString(Qt::ISODate));
                ++expected;
                ASSERT_EQ(found->second.size(), 1u)
                    << z->name << " " << qPrintable(key) << " fired " << found->second.size() << " times on "
                    << qPrintable(day.toString(Qt::ISODate));
                const QDateTime at = found->second.front();
                const bool inChange =
                    day == c.changeDay && event.time >= c.changeFrom && event.time < c.changeTo;
                const QTime minute = inChange && c.spring ? c.changeTo : event.time;
                EXPECT_EQ(at.time().toString("HH:mm"), minute.toString("HH:mm"))
                    << z->name << " " << qPrintable(key) << " on " << qPrintable(day.toString(Qt::ISODate));
                if (inChange && !c.spring) {
                    EXPECT_EQ(zone.offsetFromUtc(at), summerOffset)
                        << z->name << " " << qPrintable(key) << ": not the first of the two occurrences";
                }
            }
        }
    }
    // Nothing fired that was not expected.
    size_t total = 0;
    for (const auto& [key, instants] : fired) {
        total += instants.size();
    }
    EXPECT_EQ(total, static_cast<size_t>(expected));
    EXPECT_GT(expected, 31 * 5);  // at least the daily zone's events
    manager.reset();
    closeLogFile();
}

INSTANTIATE_TEST_SUITE_P(Months, ZoneSchedulerMonthTest,
                         ::testing::Values(MonthCase{"BerlinSpring", "Europe/Berlin", QDate(2024, 3, 10),
                                                     QDate(2024, 3, 31), true, QTime(2, 0), QTime(3, 0)},
                                           MonthCase{"BerlinAutumn", "Europe/Berlin", QDate(2024, 10, 10),
                                                     QDate(2024, 10, 27), false, QTime(2, 0), QTime(3, 0)},
                                           MonthCase{"NewYorkSpring", "America/New_York", QDate(2024, 3, 1),
                                                     QDate(2024, 3, 10), true, QTime(2, 0), QTime(3, 0)},
                                           MonthCase{"NewYorkAutumn", "America/New_York", QDate(2024, 10, 20),
                                                     QDate(2024, 11, 3), false, QTime(1, 0), QTime(2, 0)}),
                         [](const auto& info) { return std::string(info.param.name); });
