// The web interface of "quorvactl serve --http" beside the zones it serves: many playlist zones
// (PCMU, each to a multicast group of its own, looping a short tone whose loudness sweeps, so that
// every push carries new levels), then chromium (Playwright, bench/web/serve-bench.mjs) measures the
// page load to every row shown and holds pages open while the service's CPU time is read from /proc.
// The service, its zones and the browser run in a network namespace of their own; multicast stays
// on its loopback. Needs root, node, chromium and tests/web/pages/node_modules (scripts/setup.sh).
// With --top RUNS, no browser: times RUNS answers of "quorvactl zone top --once" with the zones
// stopped, then with all of them started through the service, and checks each lists them all.
//   bench_web_serve [--top RUNS] [zones] [seconds per phase] [pages] [page loads]   (default: 300 30 5 5)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "AudioTestSupport.h"
#include "TestSupport.h"
#include "web/auth/WebUserStore.h"

using namespace qamtest;

namespace {

const char* const kPassword = "bench password 1";
const int kPort = 18080;

// 2 s of a 1 kHz tone at 8 kHz whose amplitude sweeps up and down, so the live level keeps moving.
bool writeSweepingTone(const QString& path) {
    const int rate = 8000;
    std::vector<int16_t> samples(2 * rate);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double amplitude = 0.1 + 0.8 * std::abs(std::sin(M_PI * t / 2.0));
        samples[i] = static_cast<int16_t>(32767.0 * amplitude * std::sin(2.0 * M_PI * 1000.0 * t));
    }
    return writeWav(path, samples, rate, 1);
}

// Adds zones 1..count with "quorvactl zone add": each loops the tone forever to 239.255.(i/250).(i%250+1).
bool addZones(int count, const QString& tone, const QProcessEnvironment& environment) {
    for (int i = 0; i < count; ++i) {
        const QString address =
            QStringLiteral("239.255.%1.%2:%3").arg(100 + i / 250).arg(i % 250 + 1).arg(20000 + i);
        ChildProcess add;
        add.setEnvironment(environment);
        if (!add.start(binDir() + "/quorvactl",
                       {"zone", "add", "--name", QStringLiteral("Zone %1").arg(i + 1, 3, 10, QChar('0')),
                        "--address", address, "--codec", "pcmu", "--source", "playlist", "--file", tone,
                        "--files-loops", "-1"}) ||
            add.waitForExit() != 0) {
            std::fprintf(stderr, "zone add %d failed: %s\n", i + 1, qPrintable(add.errors()));
            return false;
        }
    }
    return true;
}

// Starts zones 1..count in the running service, one "quorvactl zone start ID" each.
bool startZones(int count, const QProcessEnvironment& environment, const QString& netns) {
    for (int i = 1; i <= count; ++i) {
        ChildProcess start;
        start.setEnvironment(environment);
        if (!start.start(binDir() + "/quorvactl", {"zone", "start", QString::number(i)}, netns) ||
            start.waitForExit() != 0) {
            std::fprintf(stderr, "zone start %d failed: %s\n", i, qPrintable(start.errors()));
            return false;
        }
    }
    return true;
}

// Times runs of "zone top --once" (process start to exit, as a user meets it) and prints the median
// and the longest; a run counts as complete when its header says "running of count zones" and the
// names of zones 1..running (the ones started) are all in its table, which lists running zones only.
bool timeTop(const char* phase, int runs, int count, int running, const QProcessEnvironment& environment,
             const QString& netns) {
    std::vector<double> times;
    int complete = 0;
    for (int run = 0; run < runs; ++run) {
        ChildProcess top;
        top.setEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        if (!top.start(binDir() + "/quorvactl", {"zone", "top", "--once"}, netns) || top.waitForExit() != 0) {
            std::fprintf(stderr, "zone top failed: %s\n", qPrintable(top.errors()));
            return false;
        }
        times.push_back(clock.nsecsElapsed() / 1e6);
        const QString screen = top.output();
        bool all = screen.contains(QStringLiteral(": %1 of %2 zones running").arg(running).arg(count));
        for (int i = 1; all && i <= running; ++i) {
            all = screen.contains(QStringLiteral("Zone %1").arg(i, 3, 10, QChar('0')));
        }
        complete += all ? 1 : 0;
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "zone top --once, %-13s %d runs: median %7.1f ms, max %7.1f ms, %d of %d complete "
        "(%d of %d zones running)\n",
        phase, runs, times[times.size() / 2], times.back(), complete, runs, running, count);
    std::fflush(stdout);
    return true;
}

int fail(const char* what) {
    std::fprintf(stderr, "bench_web_serve: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    int topRuns = 0;
    if (const auto at = args.indexOf("--top"); at > 0) {
        topRuns = args.value(at + 1).toInt();
        args.remove(at, std::min<qsizetype>(2, args.size() - at));
        if (topRuns < 1) {
            return fail("--top needs a number of runs");
        }
    }
    const int zones = args.size() > 1 ? args[1].toInt() : 300;
    const int seconds = args.size() > 2 ? args[2].toInt() : 30;
    const int pages = args.size() > 3 ? args[3].toInt() : 5;
    const int loads = args.size() > 4 ? args[4].toInt() : 5;
    if (zones < 1 || seconds < 1 || pages < 1 || loads < 1) {
        return fail("usage: bench_web_serve [--top RUNS] [zones] [seconds per phase] [pages] [page loads]");
    }
    if (!isRoot()) {
        return fail("needs root (network namespace)");
    }
    const QString script = sourceDir() + "/bench/web/serve-bench.mjs";
    const QString playwright = sourceDir() + "/tests/web/pages";
    if (topRuns == 0 && (findTool("node").isEmpty() || findTool("chromium").isEmpty() ||
                         !QFileInfo::exists(playwright + "/node_modules/playwright-core/package.json"))) {
        return fail("needs node, chromium and playwright-core in tests/web/pages (scripts/setup.sh)");
    }

    QTemporaryDir dir;
    LoopbackNamespace ns;
    if (!dir.isValid() || !ns.ok()) {
        return fail("no temporary folder or network namespace");
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORVA_DATA_DIR", dir.filePath("data"));
    const QString tone = dir.filePath("tone.wav");
    WebUserStore users(dir.filePath("data/users.json"));
    QString error;
    if (!QDir().mkpath(dir.filePath("data")) || !writeSweepingTone(tone) ||
        !users.add("admin", WebRole::Admin, kPassword, &error)) {
        return fail(qPrintable("cannot prepare the data folder: " + error));
    }
    std::printf("adding %d zones...\n", zones);
    std::fflush(stdout);
    if (!addZones(zones, tone, environment)) {
        return fail("cannot add the zones");
    }

    ChildProcess serve;
    serve.setEnvironment(environment);
    if (!serve.start(binDir() + "/quorvactl", {"serve", "--http", QStringLiteral("127.0.0.1:%1").arg(kPort)},
                     ns.name()) ||
        !serve.waitForLine("serving ", 30000)) {
        std::fprintf(stderr, "%s%s\n", qPrintable(serve.output()), qPrintable(serve.errors()));
        return fail("quorvactl serve did not start");
    }

    if (topRuns > 0) {
        bool ok = timeTop("zones stopped", topRuns, zones, 0, environment, ns.name());
        if (ok) {
            std::printf("starting %d zones...\n", zones);
            std::fflush(stdout);
            ok = startZones(zones, environment, ns.name());
        }
        if (ok) {
            QThread::sleep(2);  // let every zone's first payloads go out before the timing
            ok = timeTop("zones running", topRuns, zones, zones, environment, ns.name());
        }
        if (serve.terminate() != 0) {
            std::fprintf(stderr, "quorvactl serve: %s\n", qPrintable(serve.errors().right(2000)));
        }
        return ok ? 0 : fail("zone top did not answer");
    }

    ChildProcess node;
    QProcessEnvironment browser = environment;
    browser.insert("BASE_URL", QStringLiteral("http://127.0.0.1:%1").arg(kPort));
    browser.insert("PASSWORD", kPassword);
    browser.insert("SERVE_PID", QString::number(serve.pid()));  // "ip netns exec" execs: the same process
    browser.insert("ZONES", QString::number(zones));
    browser.insert("SECONDS", QString::number(seconds));
    browser.insert("PAGES", QString::number(pages));
    browser.insert("LOADS", QString::number(loads));
    browser.insert("PLAYWRIGHT_FROM", playwright);
    browser.insert("HOME", dir.path());  // chromium's caches stay in the temporary folder
    node.setEnvironment(browser);
    if (!node.start(findTool("node"), {script}, ns.name())) {
        return fail("node did not start");
    }
    // Pass the script's lines through as they come; a phase lasts seconds, so the whole run is bounded.
    int shown = 0;
    auto showNew = [&] {
        const QString output = node.output();
        std::fputs(qPrintable(output.mid(shown)), stdout);
        std::fflush(stdout);
        shown = static_cast<int>(output.size());
    };
    int status = -1000;
    for (int waited = 0; status == -1000 && waited < 600 + 4 * seconds; ++waited) {
        status = node.waitForExit(1000);
        showNew();
    }
    if (status == -1000) {
        node.terminate();
        std::fprintf(stderr, "bench_web_serve: the page script did not finish\n");
    }
    std::fputs(qPrintable(node.errors()), stderr);
    if (serve.terminate() != 0) {
        std::fprintf(stderr, "quorvactl serve: %s\n", qPrintable(serve.errors().right(2000)));
    }
    return status == 0 ? 0 : 1;
}
