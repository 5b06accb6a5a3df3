// Packet-interval jitter of a PCMU zone played by "quorvactl play", measured in the same run as
// "ffmpeg -re" sending the same WAV file as RTP. Both go to receivers on loopback in this process.
//   bench_zone_jitter [seconds]     (default 20)

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"

using namespace qamtest;

namespace {

struct Jitter {
    int packets = 0;
    double medianMs = 0, p99Ms = 0, maxMs = 0, driftMs = 0;
};

// Deviation of each arrival interval from the period; drift is the furthest any packet strays from
// an ideal clock started at the first packet.
Jitter measure(const std::vector<ReceivedRtp>& packets, double periodMs) {
    Jitter j;
    j.packets = static_cast<int>(packets.size());
    std::vector<double> deviations;
    for (size_t i = 1; i < packets.size(); ++i) {
        deviations.push_back(std::abs((packets[i].arrivalUs - packets[i - 1].arrivalUs) / 1000.0 - periodMs));
        const double ideal = packets[0].arrivalUs / 1000.0 + i * periodMs;
        j.driftMs = std::max(j.driftMs, std::abs(packets[i].arrivalUs / 1000.0 - ideal));
    }
    if (deviations.empty()) {
        return j;
    }
    std::sort(deviations.begin(), deviations.end());
    j.medianMs = deviations[deviations.size() / 2];
    j.p99Ms = deviations[std::min(deviations.size() - 1, static_cast<size_t>(deviations.size() * 0.99))];
    j.maxMs = deviations.back();
    return j;
}

void print(const char* name, const Jitter& j) {
    std::printf("%-28s packets %5d  median %7.3f ms  p99 %7.3f ms  max %7.3f ms  drift %7.3f ms\n", name,
                j.packets, j.medianMs, j.p99Ms, j.maxMs, j.driftMs);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (findTool("ffmpeg").isEmpty()) {
        std::fprintf(stderr, "ffmpeg is needed for the comparison\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString wav = dir.filePath("same.wav");
    if (!writeToneWav(wav, {1000, seconds, 44100, 2, 0.5})) {
        return 1;
    }
    RtpTestReceiver zoneReceiver;
    RtpTestReceiver ffmpegReceiver;
    const int zonePort = zoneReceiver.startOnFreePort(44000, 50000);
    const int ffmpegPort = ffmpegReceiver.startOnFreePort(zonePort + 2, 52000);
    if (zonePort < 0 || ffmpegPort < 0) {
        std::fprintf(stderr, "cannot bind the receivers\n");
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORVA_DATA_DIR", dir.path());
    ChildProcess zone;
    zone.setEnvironment(environment);
    ChildProcess ffmpeg;
    // 160-sample frames, so that ffmpeg sends the same 20 ms PCMU payloads as the zone.
    ffmpeg.start(findTool("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-re", "-i", wav, "-af",
                  "aresample=8000,asetnsamples=n=160:p=0", "-ac", "1", "-c:a", "pcm_mulaw", "-f", "rtp",
                  QStringLiteral("rtp://127.0.0.1:%1").arg(ffmpegPort)});
    zone.start(QCoreApplication::applicationDirPath() + "/quorvactl",
               {"play", "--address", QStringLiteral("127.0.0.1:%1").arg(zonePort), "--codec", "pcmu", wav});
    const int timeoutMs = static_cast<int>(seconds * 1000) + 30000;
    if (zone.waitForExit(timeoutMs) != 0 || ffmpeg.waitForExit(timeoutMs) != 0) {
        std::fprintf(stderr, "a sender failed:\n%s%s\n", qPrintable(zone.errors()),
                     qPrintable(ffmpeg.errors()));
        return 1;
    }
    zoneReceiver.waitForEnd(300, 5000);
    ffmpegReceiver.waitForEnd(300, 5000);
    std::printf("PCMU, 20 ms payloads, %.0f s of a 44.1 kHz stereo WAV, both sending at the same time\n",
                seconds);
    print("quorvactl play (zone)", measure(zoneReceiver.packets(), 20.0));
    print("ffmpeg -re -f rtp", measure(ffmpegReceiver.packets(), 20.0));
    return 0;
}
