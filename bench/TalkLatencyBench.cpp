// Mouth-to-multicast latency of a live announcement, the browser's talk beside the SIP trunk's call, in
// one run against one "quorvactl serve" and one PCMU zone:
//  - browser: chromium (Playwright, bench/web/talk-latency.mjs) with a click train as its fake
//    microphone presses Talk on the zone; a click's "mouth" time is when it reaches the page's audio
//    graph (a tap on the microphone stream, stamped on the page's clock, which is the wall clock);
//  - SIP: sipp calls the zone's account through kamailio and plays the same click train as PCMU; a
//    click's "mouth" time is when its RTP packet leaves sipp (seen on the loopback with a packet socket).
// Both end where the click's first samples arrive in the zone's multicast on the other side of a veth
// pair. Prints median, 95th percentile and maximum per path; the exit status says whether the set-up
// worked, never whether a figure was good. Needs root, node, chromium, kamailio, sipp, sox and
// tests/web/pages/node_modules (scripts/setup.sh).
//   bench_talk_latency [clicks]   (default 20, one every 0.5 s)

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "ClickTrain.h"
#include "RtpTestReceiver.h"
#include "SipServeFixture.h"
#include "SipTestPeers.h"
#include "TestSupport.h"
#include "web/auth/WebUserStore.h"

using namespace qamtest;

namespace {

const char* const kPassword = "bench password 1";
const int kHttpPort = 18091;
const int kSipPort = 5070;
const int kSippMediaPort = 6000;
const char* const kGroup = "239.255.61.1";
const int kGroupPort = 16440;

int fail(const QString& what) {
    std::fprintf(stderr, "bench_talk_latency: %s\n", qPrintable(what));
    return 1;
}

// Microseconds to add to a wall-clock time to get the steady clock of RtpTestReceiver::nowUs().
int64_t wallToSteadyUs() {
    const int64_t steady = RtpTestReceiver::nowUs();
    const int64_t wall = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return steady - wall;
}

// RTP packets leaving one UDP source port on the loopback, seen with a packet socket of the calling
// thread's namespace, stamped on the steady clock as they pass.
class LoopbackRtpTap {
public:
    bool start(int sourcePort) {
        m_fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        if (m_fd < 0) {
            return false;
        }
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_IP);
        address.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        if (address.sll_ifindex == 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        m_thread = std::thread([this, sourcePort] { run(sourcePort); });
        return true;
    }
    ~LoopbackRtpTap() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    std::vector<ReceivedRtp> packets() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }

private:
    void run(int sourcePort) {
        std::vector<uint8_t> buffer(65536);
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            sockaddr_ll from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            const int64_t now = RtpTestReceiver::nowUs();
            if (n < int(sizeof(iphdr) + sizeof(udphdr))) {
                continue;
            }
            const auto* ip = reinterpret_cast<const iphdr*>(buffer.data());
            const int ipLength = ip->ihl * 4;
            if (ip->protocol != IPPROTO_UDP || n < ipLength + int(sizeof(udphdr))) {
                continue;
            }
            const auto* udp = reinterpret_cast<const udphdr*>(buffer.data() + ipLength);
            if (ntohs(udp->source) != sourcePort) {
                continue;
            }
            RtpPacketView view;
            const int offset = ipLength + int(sizeof(udphdr));
            if (!RtpPacket::parse(buffer.data() + offset, int(n) - offset, view)) {
                continue;
            }
            ReceivedRtp packet;
            packet.header = view.header;
            packet.payload = QByteArray(reinterpret_cast<const char*>(view.payload), view.payloadLength);
            packet.arrivalUs = now;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_packets.push_back(packet);
        }
    }

    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<ReceivedRtp> m_packets;
};

std::vector<double> arrivalSeconds(const std::vector<ClickArrival>& arrivals) {
    std::vector<double> seconds;
    for (const ClickArrival& a : arrivals) {
        seconds.push_back(a.arrivalUs() / 1e6);
    }
    return seconds;
}

// Packets that arrived from fromUs on.
std::vector<ReceivedRtp> since(const std::vector<ReceivedRtp>& packets, int64_t fromUs) {
    std::vector<ReceivedRtp> out;
    for (const ReceivedRtp& p : packets) {
        if (p.arrivalUs >= fromUs) {
            out.push_back(p);
        }
    }
    return out;
}

// A click is paired with an arrival less than most of a period after it: a lost click must not be
// paired with the next one's arrival.
void report(const char* path, const ClickTrain& train, const std::vector<double>& sent,
            const std::vector<double>& received) {
    const LatencySummary s = summarise(matchClicks(sent, received, 0.8 * train.period), int(sent.size()));
    std::printf("%-8s %2d of %2d clicks: median %6.1f ms, p95 %6.1f ms, max %6.1f ms\n", path, s.matched,
                s.sent, s.median * 1e3, s.p95 * 1e3, s.max * 1e3);
    std::fflush(stdout);
}

struct Bench {
    QTemporaryDir dir;
    NetNamespacePair net;
    QProcessEnvironment environment;
    ClickTrain train;

    bool quorvactl(const QStringList& arguments, QString* output = nullptr) {
        ChildProcess process;
        process.setEnvironment(environment);
        const bool ok = process.start(binDir() + "/quorvactl", arguments, net.host()) &&
                        process.waitForExit(30000) == 0;
        if (output) {
            *output = process.output();
        }
        if (!ok) {
            std::fprintf(stderr, "quorvactl %s: %s%s\n", qPrintable(arguments.join(' ')),
                         qPrintable(process.output()), qPrintable(process.errors()));
        }
        return ok;
    }

    // The click train as a pcap of PCMU packets for sipp.
    QString clickPcap() {
        ClickTrain pcmu = train;
        pcmu.sampleRate = 8000;
        const QString wav = dir.filePath("clicks8k.wav");
        const QString raw = dir.filePath("clicks.ulaw");
        if (!writeClickTrainWav(wav, pcmu) ||
            sh(QStringLiteral("sox %1 -e u-law -t raw %2").arg(wav, raw)) != 0) {
            return {};
        }
        QFile file(raw);
        const QString pcap = raw + ".pcap";
        return file.open(QIODevice::ReadOnly) && sipWriteRtpPcap(pcap, 0, file.readAll(), 160, 160) ? pcap
                                                                                                      : QString();
    }

    // Browser path: the page script's click times (wall clock, ms) as steady seconds; false on failure.
    bool runBrowser(int zoneId, const QString& codec, std::vector<double>* sent) {
        const QString wav = dir.filePath("clicks48k.wav");
        if (!writeClickTrainWav(wav, train)) {
            return false;
        }
        ChildProcess node;
        QProcessEnvironment browser = environment;
        browser.insert("BASE_URL", QStringLiteral("http://127.0.0.1:%1").arg(kHttpPort));
        browser.insert("PASSWORD", kPassword);
        browser.insert("ZONE_ID", QString::number(zoneId));
        browser.insert("CODEC", codec);
        browser.insert("CLICKS_WAV", wav);
        browser.insert("TALK_SECONDS", QString::number(train.seconds() + 0.5));
        browser.insert("PLAYWRIGHT_FROM", sourceDir() + "/tests/web/pages");
        browser.insert("HOME", dir.path());
        node.setEnvironment(browser);
        if (!node.start(findTool("node"), {sourceDir() + "/bench/web/talk-latency.mjs"}, net.host())) {
            return false;
        }
        const int status = node.waitForExit(int(train.seconds() * 1000) + 90000);
        if (status != 0) {
            std::fprintf(stderr, "page script: %s%s\n", qPrintable(node.output()), qPrintable(node.errors()));
            return false;
        }
        const QStringList lines = node.output().split('\n', Qt::SkipEmptyParts);
        const QJsonObject result = QJsonDocument::fromJson(lines.value(lines.size() - 1).toUtf8()).object();
        const int64_t shift = wallToSteadyUs();
        for (const QJsonValue& v : result.value("clicks").toArray()) {
            sent->push_back((v.toDouble() * 1e3 + double(shift)) / 1e6);
        }
        std::printf("browser: %zu clicks seen by the page, sent as %s\n", sent->size(),
                    qPrintable(result.value("codec").toString()));
        std::fflush(stdout);
        return !sent->empty() && result.value("codec").toString() == codec;
    }

    // SIP path: sipp plays the click pcap into a call to zone1; the clicks as they left sipp.
    bool runSip(std::vector<double>* sent) {
        const QString pcap = clickPcap();
        if (pcap.isEmpty()) {
            return false;
        }
        ScopedNetns inHost(net.host());
        LoopbackRtpTap tap;
        if (!inHost.ok() || !tap.start(kSippMediaPort)) {
            return false;
        }
        const QString scenario = dir.filePath("call.xml");
        QFile out(scenario);
        if (!out.open(QIODevice::WriteOnly)) {
            return false;
        }
        out.write(callScenario("zone1", playFor(pcap, int(train.seconds() * 1000) + 300)).toUtf8());
        out.close();
        ChildProcess sipp;
        sipp.setWorkingDirectory(dir.path());
        if (!sipp.start(findTool("sipp"),
                        {"127.0.0.1:5060", "-sf", scenario, "-m", "1", "-i", "127.0.0.1", "-p", "5090", "-mi",
                         "127.0.0.1", "-mp", QString::number(kSippMediaPort), "-timeout", "60s",
                         "-timeout_error", "-nostdin"},
                        net.host()) ||
            sipp.waitForExit(int(train.seconds() * 1000) + 60000) != 0) {
            std::fprintf(stderr, "sipp: %s%s\n", qPrintable(sipp.output()), qPrintable(sipp.errors()));
            return false;
        }
        *sent = arrivalSeconds(clickArrivals(tap.packets(), 0));
        std::printf("sip: %zu clicks left sipp\n", sent->size());
        return !sent->empty();
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Bench bench;
    bench.train.clicks = argc > 1 ? QString(argv[1]).toInt() : 20;
    if (bench.train.clicks < 1) {
        return fail("usage: bench_talk_latency [clicks]");
    }
    if (!isRoot()) {
        return fail("needs root (network namespaces, a packet socket)");
    }
    for (const char* tool : {"node", "chromium", "kamailio", "kamcmd", "sipp", "sox"}) {
        if (findTool(tool).isEmpty()) {
            return fail(QStringLiteral("needs %1 (scripts/setup.sh)").arg(tool));
        }
    }
    if (!bench.dir.isValid() || !bench.net.ok()) {
        return fail("no temporary folder or network namespaces: " + bench.net.error());
    }
    bench.environment = QProcessEnvironment::systemEnvironment();
    bench.environment.insert("QUORVA_DATA_DIR", bench.dir.filePath("data"));
    WebUserStore users(bench.dir.filePath("data/users.json"));
    QString error;
    if (!QDir().mkpath(bench.dir.filePath("data")) || !users.add("admin", WebRole::Admin, kPassword, &error)) {
        return fail("cannot prepare the data folder: " + error);
    }
    SipKamailio kamailio(bench.net.host(), {{"zone1", "secret"}, {"caller", "pw"}});
    if (!kamailio.start(&error)) {
        return fail("kamailio: " + error);
    }
    QString added;
    if (!bench.quorvactl({"zone", "add", "--name", "Paging", "--address",
                          QStringLiteral("%1:%2").arg(kGroup).arg(kGroupPort), "--codec", "pcmu", "--sip-trunk",
                          "on", "--sip-server", "127.0.0.1", "--sip-account", "zone1", "--sip-password",
                          "secret"},
                         &added)) {
        return fail("cannot add the zone");
    }
    const int zoneId = added.mid(11).trimmed().toInt();  // "added zone N"
    RtpTestReceiver multicast;
    if (!multicast.start(kGroupPort, kGroup, bench.net.devIf(), bench.net.dev())) {
        return fail("multicast receiver: " + multicast.error());
    }
    ChildProcess serve;
    serve.setEnvironment(bench.environment);
    if (!serve.start(binDir() + "/quorvactl",
                     {"serve", "--interface", bench.net.hostIf(), "--sip-port", QString::number(kSipPort),
                      "--http", QStringLiteral("127.0.0.1:%1").arg(kHttpPort)},
                     bench.net.host()) ||
        !serve.waitForLine("serving ", 30000) ||
        !waitUntil([&] { return kamailio.hasBinding("zone1"); }, 15000)) {
        return fail("quorvactl serve did not start or register: " + serve.output() + serve.errors());
    }
    std::printf("zone %d (PCMU) on %s:%d, %d clicks per path\n", zoneId, kGroup, kGroupPort, bench.train.clicks);
    std::fflush(stdout);

    // One talk per way the page can send, then the SIP call; each path's clicks on the group are the
    // ones that arrived while it ran.
    struct Path {
        const char* name;
        bool ok = false;
        std::vector<double> sent;
        std::vector<ReceivedRtp> packets;
    };
    Path paths[] = {{"opus", false, {}, {}}, {"pcm", false, {}, {}}, {"sip", false, {}, {}}};
    for (Path& path : paths) {
        const int64_t from = RtpTestReceiver::nowUs();
        path.ok = QLatin1String(path.name) == QLatin1String("sip")
                      ? bench.runSip(&path.sent)
                      : bench.runBrowser(zoneId, QString::fromLatin1(path.name), &path.sent);
        multicast.waitForEnd(500, 5000);
        path.packets = since(multicast.packets(), from);
    }
    serve.terminate();
    bool ok = true;
    for (const Path& path : paths) {
        if (path.ok) {
            report(path.name, bench.train, path.sent, arrivalSeconds(clickArrivals(path.packets, 0)));
        }
        ok = ok && path.ok;
    }
    return ok ? 0 : fail("a path did not run (see above)");
}
