// Capture zones: how long a click played into a speaker takes to reach the receiver of an "Audio
// Source" zone (loopback of that speaker, PCMU), next to ffmpeg and GStreamer capturing the same
// speaker at the same time; and the CPU time one capture zone costs.
// Runs a private sound server; everything is sent to 127.0.0.1 (unicast, nothing leaves the machine).
//   build/bin/bench_capture_latency [clicks]

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchUsage.h"
#include "PulseTestServer.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "platform/audio/PulseAudioDevice.h"
#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/sources/CaptureSource.h"

using namespace qamtest;

namespace {

// Sample rate of the click feed in Hz. With kChunkMs it gives 48000 × 10 / 1000 = 480 samples, or
// 960 bytes of mono s16le, for each chunk written to pacat.
constexpr int kRate = 48000;
constexpr int kChunkMs = 10;
// Spacing of the clicks. latencies() also uses it as the widest gap it accepts between a click and
// its onset, so an onset of the next click is never paired with the previous one.
constexpr int kClickEveryMs = 500;

// Expands one G.711 mu-law byte to a linear sample scaled by 1/32768. This lets the peaks of
// received PCMU packets be compared with the same 0.2 and 0.05 thresholds as the 16-bit floor.
double ulaw(uint8_t u) {
    u = static_cast<uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return ((u & 0x80) ? (0x84 - t) : (t - 0x84)) / 32768.0;
}

// Arrival times of the packets where a click starts (loud after a quiet packet).
std::vector<int64_t> onsets(const std::vector<ReceivedRtp>& packets) {
    std::vector<int64_t> found;
    bool quiet = true;
    for (const ReceivedRtp& p : packets) {
        double peak = 0;
        for (char c : p.payload) {
            peak = std::max(peak, std::abs(ulaw(static_cast<uint8_t>(c))));
        }
        // Hysteresis: an onset needs the previous packet below 0.05 and this one above 0.2. A
        // packet between 0.05 and 0.2 clears quiet, so a click spread over two loud packets yields
        // one onset, not two.
        if (quiet && peak > 0.2) {
            found.push_back(p.arrivalUs);
        }
        quiet = peak < 0.05;
    }
    return found;
}

// Latency statistics in milliseconds over the matched clicks only. detected counts them, and
// median, p90 and max stay 0 when none matched.
struct Summary {
    int detected = 0;
    double median = 0, p90 = 0, max = 0;
};

// Pairs each click with the first onset at or after it by binary search, so arrivals must be
// ascending. A click with no onset within kClickEveryMs is left out of detected rather than
// counted with a large value.
Summary latencies(const std::vector<int64_t>& clicks, const std::vector<int64_t>& arrivals) {
    std::vector<double> ms;
    for (int64_t click : clicks) {
        const auto it = std::lower_bound(arrivals.begin(), arrivals.end(), click);
        if (it != arrivals.end() && *it - click < kClickEveryMs * 1000) {
            ms.push_back((*it - click) / 1000.0);
        }
    }
    Summary s;
    s.detected = static_cast<int>(ms.size());
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        // With 20 matches the median is ms[10], p90 is ms[min(19, 18)] = ms[18] and max is ms[19].
        // The min keeps the p90 index in range; one match gives ms[0] for all three.
        s.median = ms[ms.size() / 2];
        s.p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
        s.max = ms.back();
    }
    return s;
}

// The floor shared by every sender: when the click reaches a capture stream of the speaker's
// loopback (our capture layer, 10 ms blocks).
class OnsetTimer : public PulseAudioDeviceObserver {
public:
    // Keeps the stream format so onData can step from frame to frame by blockAlign. main checks
    // after start() that the sample type is S16, which the two-byte read in onData relies on.
    void onOpened(PulseAudioDevice* device) override { m_format = device->format(); }
    // Applies the same onset thresholds as onsets() to the first channel of each block. The onset
    // is stamped with the time the block is delivered, not with a packet time.
    void onData(PulseAudioDevice*, const uint8_t* bytes, int frames, int) override {
        double peak = 0;
        for (int i = 0; i < frames; ++i) {  // first channel, 16-bit (the speaker's format)
            int16_t v;
            std::memcpy(&v, bytes + static_cast<ptrdiff_t>(i) * m_format.blockAlign(), 2);
            peak = std::max(peak, std::abs(v / 32768.0));
        }
        // m_mutex guards m_quiet and m_onsets between onData and onsets(); onsets() returns a copy
        // taken under the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_quiet && peak > 0.2) {
            m_onsets.push_back(RtpTestReceiver::nowUs());
        }
        m_quiet = peak < 0.05;
    }
    std::vector<int64_t> onsets() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_onsets;
    }

private:
    PulseAudioFormat m_format;
    std::mutex m_mutex;
    bool m_quiet = true;
    std::vector<int64_t> m_onsets;
};

// The comm field of /proc/<pid>/stat may contain spaces, so the text after the last ')' is split.
// That makes fields[0] the state, and fields[11] and fields[12] the user and system clock ticks,
// which are divided by the tick rate to give seconds. A short or unreadable file gives 0.
double processCpuSeconds(qint64 pid) {
    QString text = readText(QStringLiteral("/proc/%1/stat").arg(pid));
    const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return 0;
    }
    return (fields[11].toDouble() + fields[12].toDouble()) / sysconf(_SC_CLK_TCK);
}

// Plays clicks into the speaker through pacat with a 5 ms buffer, fed in real time; returns the
// moments the clicks were handed over.
std::vector<int64_t> playClicks(const PulseTestServer& server, int clicks) {
    QProcess feeder;
    feeder.setProcessEnvironment(server.clientEnvironment());
    feeder.start(findTool("pacat"), {"--playback", "--latency-msec=5", "-d", "qam_sink", "--format=s16le",
                                     "--rate=48000", "--channels=1", "--raw"});
    std::vector<int64_t> times;
    if (!feeder.waitForStarted(5000)) {
        std::fprintf(stderr, "pacat did not start\n");
        return times;
    }
    const int chunkSamples = kRate * kChunkMs / 1000;
    std::vector<int16_t> silence(chunkSamples, 0), click(chunkSamples, 0);
    // The click fills the first 240 of the 480 samples with a 1 kHz sine of amplitude 30000, about
    // 0.92 of full scale, which is far above the 0.2 onset threshold.
    for (int i = 0; i < chunkSamples / 2; ++i) {  // 5 ms of a loud 1 kHz burst
        click[i] = static_cast<int16_t>(30000 * std::sin(2 * M_PI * 1000 * i / kRate));
    }
    const int chunksPerClick = kClickEveryMs / kChunkMs;
    // chunksPerClick is 500 / 10 = 50, so 20 clicks give a total of 21 × 50 = 1050 chunks.
    const int total = (clicks + 1) * chunksPerClick;
    const int64_t start = RtpTestReceiver::nowUs();
    for (int n = 0; n < total; ++n) {
        // Each chunk is due at start + n × 10 ms. A late write therefore does not push back the
        // following chunks, and the feed stays real-time.
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::microseconds(start + static_cast<int64_t>(n) * kChunkMs * 1000)));
        // A click goes out in the last chunk of each 50, and n > chunksPerClick skips n = 49. The
        // clicks fall at n = 99, 149, …, 1049: exactly 20 for 20 requested, after about a second
        // of silence.
        const bool isClick = n % chunksPerClick == chunksPerClick - 1 && n > chunksPerClick;
        const auto& chunk = isClick ? click : silence;
        if (isClick) {
            // The time is taken just before the write, so every latency includes pacat's buffering
            // and the server's path to the monitor.
            times.push_back(RtpTestReceiver::nowUs());
        }
        feeder.write(reinterpret_cast<const char*>(chunk.data()), static_cast<qint64>(chunk.size() * 2));
        // Waits at most 50 ms for the chunk to leave. The pace comes from the 10 ms deadlines, not
        // from this wait.
        feeder.waitForBytesWritten(50);
    }
    // Closing pacat's input lets it drain and exit; it gets up to 3 s.
    feeder.closeWriteChannel();
    feeder.waitForFinished(3000);
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A given count is raised to at least 3, so a non-numeric argument (atoi gives 0) runs 3
    // clicks. Without an argument the run uses 20.
    const int clicks = argc > 1 ? std::max(3, atoi(argv[1])) : 20;
    // Exit code 2 marks a missing tool; 1 marks a failure while running.
    for (const char* tool : {"pulseaudio", "pacat", "ffmpeg", "gst-launch-1.0"}) {
        if (findTool(tool).isEmpty()) {
            std::fprintf(stderr, "%s is missing (see bench/README.md)\n", tool);
            return 2;
        }
    }
    PulseTestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }
    RtpTestReceiver ours, ffmpeg, gst;
    const int oursPort = ours.startOnFreePort(), ffmpegPort = ffmpeg.startOnFreePort(),
              gstPort = gst.startOnFreePort();

    OnsetTimer floor;
    PulseAudioDevice floorDevice;
    floorDevice.setDevice("qam_sink", 1);
    floorDevice.setObserver(&floor);
    if (!floorDevice.start() || floorDevice.format().sample != PulseAudioFormat::S16) {
        std::fprintf(stderr, "cannot capture the speaker as 16-bit audio\n");
        return 1;
    }
    ZoneBroadcaster zone;
    auto speaker = std::make_unique<CaptureSource>();
    speaker->setDevice({"qam_sink", "speaker", 1});
    zone.addSource(std::move(speaker));
    // Codec 0 matches the pcm_mulaw and mulawenc senders, so all three receivers' packets are
    // decoded by the same ulaw().
    zone.setCodec(0);
    if (zone.start("127.0.0.1", oursPort) < 0) {
        std::fprintf(stderr, "our capture zone did not start\n");
        return 1;
    }
    ChildProcess ffmpegSender, gstSender;
    ffmpegSender.setEnvironment(server.clientEnvironment());
    gstSender.setEnvironment(server.clientEnvironment());
    // ffmpeg and GStreamer read the sink's monitor source at the same time as the zone. Each sends
    // 8 kHz mono mu-law RTP to its own receiver.
    ffmpegSender.start(
        findTool("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-f", "pulse", "-i", "qam_sink.monitor", "-ac", "1", "-ar",
         "8000", "-c:a", "pcm_mulaw", "-f", "rtp", QStringLiteral("rtp://127.0.0.1:%1").arg(ffmpegPort)});
    gstSender.start(findTool("gst-launch-1.0"),
                    {"-q", "pulsesrc", "device=qam_sink.monitor", "!", "audioconvert", "!", "audioresample",
                     "!", "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!", "rtppcmupay", "!",
                     "udpsink", "host=127.0.0.1", QStringLiteral("port=%1").arg(gstPort)});
    // No click is played until every receiver has seen 50 packets (20 s limit), so sender start-up
    // does not land in the latencies.
    for (RtpTestReceiver* r : {&ours, &ffmpeg, &gst}) {
        if (!r->waitForPackets(50, 20000)) {
            std::fprintf(stderr, "a sender does not send (ffmpeg: %s, gst: %s)\n",
                         qPrintable(ffmpegSender.errors()), qPrintable(gstSender.errors()));
            return 1;
        }
    }
    // Sender CPU is the difference across the click phase only, which leaves out their start-up.
    const double ffmpegCpuBefore = processCpuSeconds(ffmpegSender.pid());
    const double gstCpuBefore = processCpuSeconds(gstSender.pid());
    const int64_t clicksStart = RtpTestReceiver::nowUs();
    const std::vector<int64_t> clickTimes = playClicks(server, clicks);
    // The extra 1.5 s lets the last click reach every receiver. It is also part of seconds, the
    // divisor of the CPU percentages.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double seconds = (RtpTestReceiver::nowUs() - clicksStart) / 1e6;
    const double ffmpegCpu = processCpuSeconds(ffmpegSender.pid()) - ffmpegCpuBefore;
    const double gstCpu = processCpuSeconds(gstSender.pid()) - gstCpuBefore;
    zone.stop();
    floorDevice.stop();
    ffmpegSender.terminate();
    gstSender.terminate();

    std::printf("click played into the speaker -> first PCMU packet with it at the receiver, %zu clicks\n",
                clickTimes.size());
    std::printf("%-28s %9s %9s %9s %9s %12s\n", "sender", "detected", "median", "p90", "max", "CPU %");
    // The floor row is built from the same click times as the sender rows, so the two can be
    // compared directly.
    const Summary shared = latencies(clickTimes, floor.onsets());
    std::printf("%-28s %9d %7.1fms %7.1fms %7.1fms\n", "(capture stream, the floor)", shared.detected,
                shared.median, shared.p90, shared.max);
    const struct {
        const char* name;
        RtpTestReceiver* receiver;
        double cpu;
    } rows[] = {{"Quorva capture zone", &ours, -1.0},
                {"ffmpeg -f pulse ... -f rtp", &ffmpeg, ffmpegCpu},
                {"gst pulsesrc ! ... udpsink", &gst, gstCpu}};
    for (const auto& row : rows) {
        const Summary s = latencies(clickTimes, onsets(row.receiver->packets()));
        if (row.cpu < 0) {  // this process also feeds and receives: its zone's CPU is measured below
            std::printf("%-28s %9d %7.1fms %7.1fms %7.1fms %12s\n", row.name, s.detected, s.median, s.p90,
                        s.max, "(below)");
        } else {
            // The percentage is of one core: for example, 0.3 s of ffmpeg CPU over 15 s prints
            // 2.00%.
            std::printf("%-28s %9d %7.1fms %7.1fms %7.1fms %11.2f%%\n", row.name, s.detected, s.median, s.p90,
                        s.max, 100.0 * row.cpu / seconds);
        }
    }

    // CPU per capture zone: several zones of the microphone at once.
    for (int count : {1, 8}) {
        // Each round sets up count zones on qam_sine, each with its own receiver on a free port.
        // Even-numbered zones use codec 0 and odd ones codec 14, alternating as the printed label
        // says.
        std::vector<std::unique_ptr<ZoneBroadcaster>> zones;
        std::vector<std::unique_ptr<RtpTestReceiver>> sinks;
        for (int i = 0; i < count; ++i) {
            sinks.push_back(std::make_unique<RtpTestReceiver>());
            const int port = sinks.back()->startOnFreePort();
            auto sine = std::make_unique<CaptureSource>();
            sine->setDevice({"qam_sine", "sine", 0});
            zones.push_back(std::make_unique<ZoneBroadcaster>());
            zones.back()->addSource(std::move(sine));
            zones.back()->setCodec(i % 2 ? 14 : 0);
            zones.back()->start("127.0.0.1", port);
        }
        // One second of warm-up keeps zone start-up out of the measured 10 s.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Usage before = usage();
        const int64_t t0 = RtpTestReceiver::nowUs();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        // getrusage covers the whole process, so the per-zone figure is the process total divided
        // by count. For example, 0.8 CPU seconds over 10 s with 8 zones prints 1.00% per zone.
        const Usage after = usage();
        const double s = (RtpTestReceiver::nowUs() - t0) / 1e6;
        std::printf(
            "%d capture zone(s) (PCMU and MP3 alternating): %.2f%% CPU per zone, %.0f wake-ups/s per zone\n",
            count, 100.0 * (after.cpuSeconds - before.cpuSeconds) / s / count,
            (after.switches - before.switches) / s / count);
        for (auto& z : zones) {
            z->stop();
        }
    }
    return 0;
}
