// CPU time, wake-ups (context switches) and memory of simultaneous playlist zones, while they play
// and while they sit idle after their playlists ended; optionally beside as many `ffmpeg -re`
// processes doing the same job, measured over the same seconds.
//   bench_zone_load [--mp3] [--ffmpeg] [codec] [seconds] [zone counts...]   (default: pcmu 10 1 8 32)

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "BenchUsage.h"
#include "media/ZoneCodec.h"
#include "rtp/RtpTransport.h"
#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/sources/PlaylistSource.h"

extern char** environ;

namespace {

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM") or as a count ("Threads").
long status(const char* field, const QString& pid = QStringLiteral("self")) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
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

class EndCounter : public ZoneBroadcasterObserver {
public:
    void onSourcesFinished(ZoneBroadcaster*) override { ++ended; }
    std::atomic<int> ended{0};
};

// CPU-seconds per minute of audio of one stream: the figure both sides are compared by.
double perStreamMinute(double cpuSeconds, int streams, double seconds) {
    return cpuSeconds / streams / (seconds / 60.0);
}

uint64_t packetsSent(const std::vector<std::unique_ptr<ZoneBroadcaster>>& zones) {
    uint64_t sent = 0;
    for (const auto& zone : zones) {
        sent += zone->levels().packetsSent;
    }
    return sent;
}

void report(const char* phase, int zones, double seconds, const Usage& before, const Usage& after) {
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    const double wakeups = (after.switches - before.switches) / seconds;
    std::printf(
        "%-8s zones %3d  cpu %6.2f %% of a core  (%6.3f ms/s, %5.3f CPU-s per stream-minute)  "
        "wake-ups %8.0f /s (%6.1f per zone)  rss %6.1f MB  threads %ld\n",
        phase, zones, 100.0 * cpu / seconds, 1000.0 * cpu / seconds / zones,
        perStreamMinute(cpu, zones, seconds), wakeups, wakeups / zones, status("VmRSS") / 1024.0,
        status("Threads"));
}

// ---- the ffmpeg anchor ----

// CPU time (user + system, all threads, clock ticks of /proc) and context switches (all threads) of
// a child process.
Usage processUsage(pid_t pid) {
    Usage usage;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command name, which is in parentheses and may hold spaces.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13) {
            const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
            usage.cpuSeconds = (fields[11].toLongLong() + fields[12].toLongLong()) / tick;  // utime, stime
        }
    }
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString id = QStringLiteral("%1/task/%2").arg(pid).arg(task);
        usage.switches += std::max(0L, status("voluntary_ctxt_switches", id)) +
                          std::max(0L, status("nonvoluntary_ctxt_switches", id));
    }
    return usage;
}

Usage sumUsage(const std::vector<pid_t>& pids) {
    Usage total;
    for (pid_t pid : pids) {
        const Usage one = processUsage(pid);
        total.cpuSeconds += one.cpuSeconds;
        total.switches += one.switches;
    }
    return total;
}

// What ffmpeg has to do to send the same payloads as a zone of this codec from input.
QStringList ffmpegJob(int codec, bool mp3Input) {
    switch (codec) {
        case ZoneCodec::PCMU:
        case ZoneCodec::PCMA:
            // 160-sample frames: the same 20 ms payloads the zone sends.
            return {"-af",  "aresample=8000,asetnsamples=n=160:p=0",
                    "-ac",  "1",
                    "-c:a", codec == ZoneCodec::PCMU ? "pcm_mulaw" : "pcm_alaw"};
        case ZoneCodec::G722:
            return {"-af", "aresample=16000,asetnsamples=n=320:p=0", "-ac", "1", "-c:a", "g722"};
        case ZoneCodec::MPA:
            // A 44.1 kHz stereo MP3 goes out unchanged from a zone too.
            if (mp3Input) {
                return {"-c:a", "copy"};
            }
            return {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"};
        default:
            return {};
    }
}

// Starts `ffmpeg -re` sending input to group:port, output discarded; -1 when it cannot start.
pid_t startFfmpeg(const QString& input, const QStringList& job, const QString& group, int port) {
    QStringList arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-i", input};
    arguments += job;
    arguments += {"-f", "rtp", QStringLiteral("rtp://%1:%2").arg(group).arg(port)};
    std::vector<QByteArray> storage;
    for (const QString& argument : arguments) {
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

void stopAll(std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        ::kill(pid, SIGTERM);
    }
    for (pid_t pid : pids) {
        ::waitpid(pid, nullptr, 0);
    }
    pids.clear();
}

// Moves this process (and every child started later) into a network namespace of its own with
// multicast routed over lo, so that nothing sent here reaches a real interface. Needs root.
bool enterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "cannot create a network namespace (%s); run as root\n", std::strerror(errno));
        return false;
    }
    return std::system("ip link set lo up && ip route add 224.0.0.0/4 dev lo src 127.0.0.1") == 0;
}

// A 44.1 kHz stereo MP3 (128 kbit/s, with the header that gives its length) of music-like content:
// pink noise and a tone made by sox, encoded by ffmpeg.
bool writeMp3(const QString& path, double seconds) {
    const QString wav = path + QStringLiteral(".wav");
    const QString command = QStringLiteral(
                                "sox -n -r 44100 -c 2 '%1' synth %2 pinknoise sine 440 vol 0.5 && "
                                "ffmpeg -nostdin -loglevel error -y -i '%1' -c:a libmp3lame -b:a 128k '%3'")
                                .arg(wav)
                                .arg(seconds)
                                .arg(path);
    const bool made = qamtest::sh(command) == 0 && QFile::exists(path);
    QFile::remove(wav);
    return made;
}

}  // namespace

// The engine's diagnostics (Qt debug output) would drown the figures.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

int main(int argc, char** argv) {
    bool mp3Input = false;
    bool anchor = false;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mp3") == 0) {
            mp3Input = true;
        } else if (std::strcmp(argv[i], "--ffmpeg") == 0) {
            anchor = true;
        } else {
            positional.push_back(argv[i]);
        }
    }
    // Before any thread exists, so that every thread and child lives in the namespace.
    if (anchor && !enterPrivateNetwork()) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    const int codec = positional.size() > 0 ? ZoneCodec::fromName(positional[0]) : ZoneCodec::PCMU;
    const double seconds = positional.size() > 1 ? std::atof(positional[1]) : 10.0;
    std::vector<int> counts;
    for (size_t i = 2; i < positional.size(); ++i) {
        counts.push_back(std::atoi(positional[i]));
    }
    if (counts.empty()) {
        counts = {1, 8, 32};
    }
    if (codec < 0 || seconds <= 0) {
        std::fprintf(
            stderr,
            "usage: bench_zone_load [--mp3] [--ffmpeg] [pcmu|pcma|g722|mp3] [seconds] [zone counts...]\n");
        return 2;
    }
    QTemporaryDir dir;
    // Warm-up before the measured seconds: opening, probing, filling the queues.
    const double warmup = anchor ? 1.5 : 0.5;
    const QString input = dir.filePath(mp3Input ? "music.mp3" : "music.wav");
    // A 44.1 kHz stereo source: every zone decodes, resamples and encodes (an MP3 zone passes an
    // MP3 of its own format through).
    const double length = seconds + warmup + 5.0;  // no stream may end inside the measured seconds
    const bool written =
        mp3Input ? writeMp3(input, length) : qamtest::writeToneWav(input, {440, length, 44100, 2, 0.5});
    if (!written) {
        std::fprintf(stderr, "cannot write %s%s\n", qPrintable(input),
                     mp3Input ? " (needs sox and ffmpeg)" : "");
        return 1;
    }
    const QStringList job = ffmpegJob(codec, mp3Input);
    // Both sides send to multicast groups inside the private namespace; without the anchor, to
    // loopback ports nobody listens on (the kernel drops the packets).
    const QString ours = anchor ? QStringLiteral("239.255.1.1") : QStringLiteral("127.0.0.1");
    std::printf("codec %s, source %s, %.0f s per phase, %d cores%s\n",
                qPrintable(ZoneCodec::displayName(codec)),
                mp3Input ? "44.1 kHz stereo MP3 128 kbit/s" : "44.1 kHz stereo WAV", seconds,
                static_cast<int>(std::thread::hardware_concurrency()),
                anchor ? ", beside ffmpeg -re (multicast in a private network namespace)" : "");
    if (anchor) {
        std::printf("ffmpeg  -re -i %s %s -f rtp rtp://239.255.2.1:PORT\n",
                    mp3Input ? "music.mp3" : "music.wav", qPrintable(job.join(' ')));
    }
    std::printf("before   rss %6.1f MB\n", status("VmRSS") / 1024.0);
    for (int count : counts) {
        EndCounter ends;
        std::vector<std::unique_ptr<ZoneBroadcaster>> zones;
        std::vector<pid_t> ffmpegs;
        for (int i = 0; i < count; ++i) {
            auto playlist = std::make_unique<PlaylistSource>();
            playlist->setFiles({input});
            auto zone = std::make_unique<ZoneBroadcaster>();
            zone->addSource(std::move(playlist));
            zone->setCodec(codec);
            zone->setObserver(&ends);
            if (zone->start(ours, 50000 + 2 * i) != 0) {
                std::fprintf(stderr, "zone %d did not start\n", i);
                return 1;
            }
            zones.push_back(std::move(zone));
            if (anchor) {
                const pid_t pid = startFfmpeg(input, job, QStringLiteral("239.255.2.1"), 50000 + 2 * i);
                if (pid < 0) {
                    std::fprintf(stderr, "ffmpeg did not start\n");
                    stopAll(ffmpegs);
                    return 1;
                }
                ffmpegs.push_back(pid);
            }
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
        Usage before = usage();
        const Usage ffmpegBefore = sumUsage(ffmpegs);
        const uint64_t sentBefore = packetsSent(zones);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        Usage after = usage();
        const Usage ffmpegAfter = sumUsage(ffmpegs);
        const uint64_t sent = packetsSent(zones) - sentBefore;
        report("playing", count, seconds, before, after);
        // Every zone played all the time measured: a zone that ended early would flatter the figures.
        std::printf("sent     zones %3d  %.1f payloads per second per zone\n", count, sent / seconds / count);
        if (anchor) {
            const double cpu = ffmpegAfter.cpuSeconds - ffmpegBefore.cpuSeconds;
            const double wakeups = (ffmpegAfter.switches - ffmpegBefore.switches) / seconds;
            std::printf(
                "ffmpeg   procs %3d  cpu %6.2f %% of a core  (%6.3f ms/s, %5.3f CPU-s per stream-minute)  "
                "wake-ups %8.0f /s (%6.1f per process)  rss %6.1f MB per process\n",
                count, 100.0 * cpu / seconds, 1000.0 * cpu / seconds / count,
                perStreamMinute(cpu, count, seconds), wakeups, wakeups / count,
                status("VmRSS", QString::number(ffmpegs.front())) / 1024.0);
            const double ourCpu = after.cpuSeconds - before.cpuSeconds;
            std::printf("ratio    zones %3d  ours / ffmpeg = %.2f  (CPU per stream; goal 0.50 or less)\n",
                        count, cpu > 0 ? ourCpu / cpu : 0.0);
        }
        // Idle: the playlists have ended, the zones are still started and waiting.
        while (ends.ended.load() < count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stopAll(ffmpegs);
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
