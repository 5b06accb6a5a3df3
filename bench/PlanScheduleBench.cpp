// Cost of the day plans in a scheduler pass: "which plan events fire now" for a site of many zones
// and plans with a year of date rules and some exceptions, at times when nothing is due, at a
// minute when a plan's events fire on every zone, and through a spring-forward morning; beside it
// the restart-recovery question. Every day has a plan; a plan event fires at 02:30 and in the gap.
//   bench_plan_schedule [zones] [plans]     (default: 500 50)

#include <QTimeZone>

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "zones/schedule/PlanSchedule.h"

namespace {

// 20 events per plan between 07:30 and 17:00, each on a tenth of the zones (the first, at 07:30, on
// all), and a bell at 02:30.
DayPlan makePlan(int index, int zones) {
    DayPlan plan;
    plan.name = QStringLiteral("Plan %1").arg(index);
    for (int e = 0; e < 20; ++e) {
        PlanEvent event;
        event.time = QTime(7, 30).addSecs(e * 30 * 60);
        event.action = e % 4 == 0 ? PlanEvent::Start : e % 4 == 1 ? PlanEvent::Stop : PlanEvent::Bell;
        event.sound = event.action == PlanEvent::Bell ? QStringLiteral("bell.mp3") : QString();
        for (int z = 0; z < zones; ++z) {
            if (e == 0 || z % 10 == e % 10) {
                event.targets.zones.append(z + 1);
            }
        }
        plan.events.append(event);
    }
    // A bell in the hour a spring-forward change skips.
    PlanEvent night;
    night.time = QTime(2, 30);
    night.action = PlanEvent::Bell;
    night.sound = QStringLiteral("night.mp3");
    night.targets.zones = {1};
    plan.events.append(night);
    return plan;
}

SiteCalendar makeCalendar(int zones, int plans) {
    SiteCalendar calendar;
    for (int p = 0; p < plans; ++p) {
        calendar.plans.append(makePlan(p, zones));
    }
    for (int d = 0; d < 7; ++d) {
        calendar.weekdayPlans[d] = calendar.plans[d % plans].name;
    }
    // A year of rules: 250 single dates, 30 yearly dates, 20 ranges.
    const QDate start(2024, 1, 1);
    for (int i = 0; i < 300; ++i) {
        CalendarRule rule;
        rule.plan = i % 3 ? calendar.plans[i % plans].name : QString();
        if (i < 250) {
            rule.first = start.addDays(i * 3 % 700);
        } else if (i < 280) {
            rule.kind = CalendarRule::YearlyDate;
            rule.month = 1 + i % 12;
            rule.day = 1 + i % 28;
        } else {
            rule.kind = CalendarRule::DateRange;
            rule.first = start.addDays(i);
            rule.last = rule.first.addDays(10);
        }
        calendar.rules.append(rule);
    }
    for (int i = 0; i < 20; ++i) {
        calendar.exceptions.append(
            SiteCalendar::skipDay(QDate(2024, 6, 1).addDays(i), {i + 1, i + 2}, QStringLiteral("bench"), {}));
    }
    return calendar;
}

void timePasses(const char* label, int passes, const std::function<void(int)>& pass) {
    std::vector<double> us;
    for (int i = 0; i < passes; ++i) {
        QElapsedTimer timer;
        timer.start();
        pass(i);
        us.push_back(timer.nsecsElapsed() / 1000.0);
    }
    std::sort(us.begin(), us.end());
    std::printf("%-38s passes %4d  median %8.1f us  p99 %8.1f us  max %8.1f us\n", label, passes,
                us[us.size() / 2], us[us.size() * 99 / 100], us.back());
}

}  // namespace

int main(int argc, char* argv[]) {
    const int zones = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    const int plans = argc > 2 ? std::max(1, atoi(argv[2])) : 50;
    const SiteCalendar calendar = makeCalendar(zones, plans);
    std::printf("%d zones, %d plans of 21 events, %d date rules, %d exceptions\n", zones, plans,
                int(calendar.rules.size()), int(calendar.exceptions.size()));
    const QTimeZone berlin("Europe/Berlin");
    PlanSchedule::FiredEvents fired;
    int firings = 0;
    // Tuesday 2024-05-07, a weekday default, minutes when no event is due.
    const QDateTime tuesday(QDate(2024, 5, 7), QTime(7, 31), berlin);
    timePasses("pass, nothing due, 07:31", 200, [&](int i) {
        firings += PlanSchedule::evaluate(calendar, tuesday.addSecs(5 * (i % 11)), fired).size();
    });
    // Late in the day every event lies before now, and each is checked against the time zone.
    const QDateTime afternoon(QDate(2024, 5, 7), QTime(16, 1), berlin);
    timePasses("pass, nothing due, 16:01", 200, [&](int i) {
        firings += PlanSchedule::evaluate(calendar, afternoon.addSecs(5 * (i % 11)), fired).size();
    });
    // The first event of the day, on every zone, then the same minute again (already fired).
    const QDateTime first(QDate(2024, 5, 8), QTime(7, 30), berlin);
    timePasses("pass, 07:30 due on every zone", 12, [&](int i) {
        firings += PlanSchedule::evaluate(calendar, first.addSecs(5 * i), fired).size();
    });
    const QDateTime spring(QDate(2025, 3, 30), QTime(1, 50), berlin);  // a Sunday, 02:00 -> 03:00
    timePasses("pass, DST day (Europe/Berlin)", 200, [&](int i) {
        firings += PlanSchedule::evaluate(calendar, spring.addSecs(5 * i), fired).size();
    });
    int playing = 0;
    timePasses("restart recovery (leftPlaying)", 50, [&](int i) {
        playing += PlanSchedule::leftPlaying(calendar, tuesday.addSecs(3600 * (i % 8))).size();
    });
    std::printf("(%d firings, %d zones left playing: the work was done)\n", firings, playing);
    return 0;
}
