// CPU time, wake-ups (context switches) and memory of simultaneous playlist zones, while they play
// and while they sit idle after their playlists ended.
//   bench_zone_load [codec] [seconds] [zone counts...]     (default: pcmu 10 1 8 32)

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "BenchUsage.h"
#include "RDZoneCodec.h"
#include "RTPFilesMulticast.h"
#include "RtpTransport.h"

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM") or as a count ("Threads").
long status(const char* field) {
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

class EndCounter : public RTPMulticastObserver {
public:
    void onReadersFinished(RTPMulticast*) override { ++ended; }
    std::atomic<int> ended{0};
};

void report(const char* phase, int zones, double seconds, const Usage& before, const Usage& after) {
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    const double wakeups = (after.switches - before.switches) / seconds;
    std::printf(
        "%-8s zones %3d  cpu %6.2f %% of a core  (%6.3f ms/s per zone)  wake-ups %8.0f /s (%6.1f per zone)  "
        "rss %6.1f MB  threads %ld\n",
        phase, zones, 100.0 * cpu / seconds, 1000.0 * cpu / seconds / zones, wakeups, wakeups / zones,
        status("VmRSS") / 1024.0, status("Threads"));
}

}  // namespace

// The engine's diagnostics (Qt debug output) would drown the figures.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    const int codec = argc > 1 ? RDZoneCodec::fromName(argv[1]) : RDZoneCodec::PCMU;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    std::vector<int> counts;
    for (int i = 3; i < argc; ++i) {
        counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty()) {
        counts = {1, 8, 32};
    }
    if (codec < 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_zone_load [pcmu|pcma|g722|mp3] [seconds] [zone counts...]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString wav = dir.filePath("music.wav");
    // A 44.1 kHz stereo source: every zone decodes, resamples and encodes.
    qamtest::writeToneWav(wav, {440, seconds + 1.5, 44100, 2, 0.5});
    std::printf("codec %s, %.0f s per phase, %d cores\n", qPrintable(RDZoneCodec::displayName(codec)),
                seconds, static_cast<int>(std::thread::hardware_concurrency()));
    std::printf("before   rss %6.1f MB\n", status("VmRSS") / 1024.0);
    for (int count : counts) {
        EndCounter ends;
        std::vector<std::unique_ptr<RTPFilesMulticast>> zones;
        for (int i = 0; i < count; ++i) {
            auto zone = std::make_unique<RTPFilesMulticast>();
            zone->setFiles({wav});
            zone->setCodec(codec);
            zone->setObserver(&ends);
            // Loopback ports nobody listens on: the packets are sent and dropped by the kernel.
            if (zone->start("127.0.0.1", 50000 + 2 * i) != 0) {
                std::fprintf(stderr, "zone %d did not start\n", i);
                return 1;
            }
            zones.push_back(std::move(zone));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Usage before = usage();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        Usage after = usage();
        report("playing", count, seconds, before, after);
        // Idle: the playlists have ended, the zones are still started and waiting.
        while (ends.ended.load() < count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        before = usage();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        after = usage();
        report("idle", count, seconds, before, after);
        zones.clear();
    }
    std::printf("peak     rss %6.1f MB\n", status("VmHWM") / 1024.0);
    return 0;
}
