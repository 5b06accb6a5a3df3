// Cost of the zone scheduler: the time one scheduler pass holds the manager's zone-list and
// broadcaster locks for many scheduled zones, and the CPU time and wake-ups of an idle manager.
//   bench_zone_scheduler [zones] [idle seconds]     (default: 1000 20)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "BenchUsage.h"
#include "zones/manager/ZoneManager.h"
#include "zones/store/ZoneStore.h"

namespace {

// Microseconds of `passes` scheduler passes at now: median, 99th percentile, maximum.
void timePasses(ZoneManager& manager, const char* label, const std::function<QDateTime(int)>& at,
                int passes) {
    std::vector<double> us;
    for (int i = 0; i < passes; ++i) {
        const QDateTime now = at(i);
        QElapsedTimer timer;
        timer.start();
        manager.scheduler().runEvents(now);
        us.push_back(timer.nsecsElapsed() / 1000.0);
    }
    std::sort(us.begin(), us.end());
    std::printf("%-34s passes %4d  median %8.1f us  p99 %8.1f us  max %8.1f us\n", label, passes,
                us[us.size() / 2], us[us.size() * 99 / 100], us.back());
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int zones = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
    QTemporaryDir dir;
    ZoneStore database;
    if (!database.open(dir.filePath("RTP.db"), "bench")) {
        std::fprintf(stderr, "cannot open the database\n");
        return 1;
    }
    ZoneManager::Options options;
    options.database = &database;
    options.runScheduler = false;
    ZoneManager manager(options);
    for (int i = 0; i < zones; ++i) {
        ZoneRecord zone;
        zone.name = QStringLiteral("zone %1").arg(i);
        zone.address = QStringLiteral("239.255.0.1:%1").arg(6000 + 2 * (i % 1000));
        zone.flags = ZoneRecord::FlagFiles | ZoneRecord::FlagScheduler;
        zone.eventRepeatType = i % 4;
        zone.eventRepeat = "1;2;3;4;5;15;31";
        zone.eventTime = "2024-05-06 00:00:00";
        // Operation 2 fires (and is recorded) but starts nothing: the bookkeeping is measured alone.
        zone.events = "2;08:00\n2;12:00\n2;17:30\n2;22:15";
        manager.addZone(zone);
    }
    std::printf("%d scheduled zones, 4 events each, %d loaded\n", zones, int(manager.loadZones().size()));
    const QDateTime monday(QDate(2024, 5, 6), QTime(10, 0), Qt::UTC);
    timePasses(
        manager, "pass, nothing due", [&](int i) { return monday.addSecs(5 * i); }, 200);
    timePasses(
        manager, "pass, every zone's 08:00 due once",
        [&](int i) { return monday.addSecs(-7200 + 5 * (i % 12)); }, 12);
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime spring = QDateTime(QDate(2024, 3, 31), QTime(3, 30), berlin);
    timePasses(
        manager, "pass, DST day (Europe/Berlin)", [&](int i) { return spring.addSecs(5 * i); }, 200);

    // An idle manager with its timer thread on the real clock and period.
    options.runScheduler = true;
    ZoneManager idle(options);
    idle.loadZones();
    const Usage before = usage();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const Usage after = usage();
    std::printf("idle manager, %d zones, %d s: cpu %.3f %% of a core, wake-ups %.2f /s (whole process)\n",
                zones, idleSeconds, 100.0 * (after.cpuSeconds - before.cpuSeconds) / idleSeconds,
                double(after.switches - before.switches) / idleSeconds);
    return 0;
}
