// One device search against many simulated devices: how many are found, and how long it takes.
// The JSON search and the ONVIF probe are measured one after the other, each against simulators of its
// own kind. Needs root (two network namespaces).
// Usage: bench_device_search [--devices N] [--onvif M] [--timeout MS] [--runs R]

#include <QCoreApplication>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <memory>

#include "TestSupport.h"
#include "core/RDThread.h"
#include "device/AdapterInfo.h"
#include "device/CommandObserver.h"
#include "device/DeviceClient.h"

namespace {

// Notes when the last reply frame came in.
struct ArrivalClock : CommandObserver {
    std::atomic<int64_t> lastMs{0};
    std::atomic<int> frames{0};
    void onSendCommand(DeviceClient*, const char*) override {}
    void onRecvCommand(DeviceClient*, const char*) override {
        lastMs.store(RDThread::nowMs());
        frames.fetch_add(1);
    }
};

int option(const QStringList& arguments, const QString& name, int fallback) {
    const int at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : fallback;
}

void quiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type >= QtWarningMsg || message.contains("dropped")) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

// Searches runs times against one simulator started with devsimArguments; the fewest devices found.
int measure(qamtest::NetNamespacePair& net, const char* kind, const QStringList& devsimArguments,
            int expected, int timeoutMs, int runs) {
    qamtest::ChildProcess devsim;
    devsim.start(qamtest::binDir() + "/quorva-devsim",
                 QStringList{"--interface", net.devIf(), "--quiet"} + devsimArguments, net.dev());
    if (!devsim.waitForLine("ready", 60000)) {
        std::fprintf(stderr, "quorva-devsim did not start: %s\n", qPrintable(devsim.errors()));
        return -1;
    }
    int worst = expected;
    qamtest::ScopedNetns scope(net.host());
    DeviceClient sdk;
    std::unique_ptr<AdapterList> adapters(sdk.listAdapters());
    for (int i = 0; i < adapters->size(); ++i) {
        if (adapters->at(i)->pcapName == net.hostIf()) {
            sdk.openAdapter(adapters->at(i));
        }
    }
    if (!sdk.waitCaptureOpen(10000)) {
        std::fprintf(stderr, "capture did not open on %s\n", qPrintable(net.hostIf()));
        return -1;
    }
    ArrivalClock clock;
    sdk.setObserver(&clock);
    std::printf("%s search against %d simulated devices, search time %d ms\n", kind, expected, timeoutMs);
    for (int run = 1; run <= runs; ++run) {
        QList<DeviceRecord*> found;
        clock.frames.store(0);
        const int64_t start = RDThread::nowMs();
        sdk.search(found, timeoutMs);
        const int64_t took = RDThread::nowMs() - start;
        std::printf("  run %d: found %lld of %d; the search took %lld ms", run,
                    static_cast<long long>(found.size()), expected, static_cast<long long>(took));
        if (clock.frames.load() > 0) {
            std::printf("; the last reply frame arrived after %lld ms",
                        static_cast<long long>(clock.lastMs.load() - start));
        }
        std::printf("\n");
        worst = std::min(worst, static_cast<int>(found.size()));
        for (DeviceRecord* record : found) {
            record->release();
        }
    }
    sdk.setObserver(nullptr);
    devsim.terminate();
    return worst;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);  // one debug line per received frame would distort the timing
    const QStringList arguments = app.arguments();
    const int devices = option(arguments, "--devices", 1000);
    const int onvif = option(arguments, "--onvif", 300);
    const int timeoutMs = option(arguments, "--timeout", DeviceClient::kSearchTimeoutMs);
    const int runs = option(arguments, "--runs", 3);
    if (!qamtest::isRoot()) {
        std::fprintf(stderr, "bench_device_search: needs root for network namespaces\n");
        return 2;
    }
    qamtest::NetNamespacePair net;
    if (!net.ok()) {
        std::fprintf(stderr, "namespaces: %s\n", qPrintable(net.error()));
        return 1;
    }
    // ONVIF devices each have an address of their own: a /16 beyond the host's /24, routed to the link.
    if (net.execIn(net.host(), QStringLiteral("ip route add 10.200.0.0/16 dev %1").arg(net.hostIf())) != 0) {
        std::fprintf(stderr, "cannot route 10.200.0.0/16 on %s\n", qPrintable(net.hostIf()));
        return 1;
    }
    const int jsonFound =
        devices > 0 ? measure(net, "JSON", {"--count", QString::number(devices)}, devices, timeoutMs, runs)
                    : 0;
    const int onvifFound = onvif > 0 ? measure(net, "ONVIF",
                                               {"--onvif", QString::number(onvif), "--assign-addresses",
                                                "--ip-base", "10.200.1.1", "--netmask", "255.255.0.0"},
                                               onvif, timeoutMs, runs)
                                     : 0;
    const bool met = jsonFound == devices && onvifFound == onvif;
    std::printf("%s: every device found in every run (JSON %d of %d, ONVIF %d of %d at worst)\n",
                met ? "goal met" : "goal missed", jsonFound, devices, onvifFound, onvif);
    return met ? 0 : 1;
}
