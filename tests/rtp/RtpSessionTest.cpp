// RtpSession against real sockets: headers on the wire, L16 splitting, port probing, the send
// schedule, the receive thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QString>

#include <functional>
#include <mutex>

#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "rtp/RtpClock.h"
#include "rtp/RtpSession.h"

using namespace qamtest;

namespace {

class TestObserver : public RtpSessionObserver {
public:
    std::function<bool(RtpSession*)> tick = [](RtpSession*) { return false; };
    bool onSendTick(RtpSession* session, uint32_t) override {
        const bool sent = tick(session);
        if (sent) {
            std::lock_guard<std::mutex> lock(mutex);
            tickTimes.push_back(RtpClock::nowUs());
        }
        return sent;
    }
    void onPacket(RtpSession*, const uint8_t*, const uint8_t* payload, int length,
                  uint32_t timestamp) override {
        std::lock_guard<std::mutex> lock(mutex);
        received.emplace_back(QByteArray(reinterpret_cast<const char*>(payload), length), timestamp);
    }
    void onReceiveTimeout(RtpSession*) override { ++timeouts; }
    std::vector<int64_t> ticks() {
        std::lock_guard<std::mutex> lock(mutex);
        return tickTimes;
    }
    std::mutex mutex;
    std::vector<int64_t> tickTimes;
    std::vector<std::pair<QByteArray, uint32_t>> received;
    std::atomic<int> timeouts{0};
};

// Sends the given payloads, one per tick, then nothing.
std::function<bool(RtpSession*)> sendAll(std::vector<QByteArray> payloads, uint32_t increment) {
    auto next = std::make_shared<size_t>(0);
    return [payloads, increment, next](RtpSession* session) {
        if (*next >= payloads.size()) {
            return false;
        }
        const QByteArray& p = payloads[(*next)++];
        session->sendPacket(reinterpret_cast<const uint8_t*>(p.constData()), p.size(), increment);
        return true;
    };
}

}  // namespace

// Every audio packet carries the payload type and the marker; sequence numbers count up by one and
// timestamps by the given increment; stop sends a sender report with a BYE.
TEST(RtpSessionTest, PacketsOnTheWireAndByeOnStop) {
    RtpTestReceiver receiver;
    const int port = receiver.startOnFreePort();
    ASSERT_GT(port, 0) << qPrintable(receiver.error());
    std::vector<QByteArray> payloads;
    for (int i = 0; i < 12; ++i) {
        payloads.push_back(QByteArray(160, static_cast<char>(i)));
    }
    TestObserver observer;
    observer.tick = sendAll(payloads, 160);
    RtpSession session;
    session.setObserver(&observer);
    ASSERT_EQ(session.start("127.0.0.1", 0, port, 8000, 0, 20), 0);
    EXPECT_EQ(session.localPort() % 2, 0);
    EXPECT_GE(session.localPort(), RtpSession::kFirstPort);
    ASSERT_TRUE(receiver.waitForPackets(12, 5000));
    session.stop();
    EXPECT_FALSE(session.isActive());

    const auto packets = receiver.packets();
    ASSERT_EQ(packets.size(), 12u);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].header.payloadType, 0);
        EXPECT_TRUE(packets[i].header.marker);
        EXPECT_EQ(packets[i].payload, payloads[i]);
        EXPECT_EQ(packets[i].header.ssrc, packets[0].header.ssrc);
        if (i > 0) {
            EXPECT_EQ(static_cast<uint16_t>(packets[i].header.sequence - packets[i - 1].header.sequence), 1);
            EXPECT_EQ(packets[i].header.timestamp - packets[i - 1].header.timestamp, 160u);
        }
    }
    ASSERT_TRUE(waitUntil([&] { return receiver.hasRtcpType(203); }, 2000));
    EXPECT_TRUE(receiver.hasRtcpType(200));
}

struct SplitCase {
    const char* name;
    int payloadType;
    int length;
    uint32_t increment;
    std::vector<int> expectedSizes;
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class RtpSessionSplitTest : public ::testing::TestWithParam<SplitCase> {};

// L16 payloads too big for one packet are cut on whole samples; the pieces' timestamps advance by
// their share of samples. Other payload types always go out whole.
TEST_P(RtpSessionSplitTest, CutsL16OnSampleBoundaries) {
    const SplitCase c = GetParam();
    RtpTestReceiver receiver;
    const int port = receiver.startOnFreePort();
    ASSERT_GT(port, 0) << qPrintable(receiver.error());
    QByteArray payload(c.length, '\0');
    for (int i = 0; i < c.length; ++i) {
        payload[i] = static_cast<char>(i * 31);
    }
    TestObserver observer;
    observer.tick = sendAll({payload, payload}, c.increment);  // the second shows the last piece's step
    RtpSession session;
    session.setObserver(&observer);
    ASSERT_EQ(session.start("127.0.0.1", 0, port, 44100, c.payloadType, 20), 0);
    const size_t perPayload = c.expectedSizes.size();
    ASSERT_TRUE(receiver.waitForPackets(static_cast<int>(2 * perPayload), 5000));
    session.stop();
    const auto packets = receiver.packets();
    ASSERT_EQ(packets.size(), 2 * perPayload);
    QByteArray joined;
    for (size_t i = 0; i < perPayload; ++i) {
        EXPECT_EQ(packets[i].payload.size(), c.expectedSizes[i]) << "piece " << i;
        EXPECT_TRUE(packets[i].header.marker);
        EXPECT_EQ(packets[i].header.payloadType, c.payloadType);
        joined += packets[i].payload;
        // Each piece starts at the sample where the previous one ended.
        const uint32_t stepped = packets[i + 1].header.timestamp - packets[i].header.timestamp;
        EXPECT_EQ(static_cast<int64_t>(stepped) * c.length,
                  static_cast<int64_t>(packets[i].payload.size()) * c.increment)
            << "piece " << i;
    }
    EXPECT_EQ(joined, payload);
    EXPECT_EQ(packets[perPayload].header.timestamp - packets[0].header.timestamp, c.increment);
}

INSTANTIATE_TEST_SUITE_P(Payloads, RtpSessionSplitTest,
                         ::testing::Values(SplitCase{"StereoL16", 10, 3528, 882, {1296, 1296, 936}},
                                           SplitCase{"MonoL16", 11, 1764, 882, {1298, 466}},
                                           SplitCase{"PcmuBelowBudget", 0, 1299, 1299, {1299}},
                                           SplitCase{"MpaNeverSplit", 14, 1500, 2351, {1500}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PortCase {
    const char* name;
    std::vector<int> busy;
    int expected;
};

void PrintTo(const PortCase& c, std::ostream* out) {
    *out << c.name;
}

class RtpSessionPortTest : public ::testing::TestWithParam<PortCase> {};

// With local port 0 the session takes the first even port from 13000 whose pair is free. Runs in a
// namespace of its own, so that no other test holds ports there.
TEST_P(RtpSessionPortTest, ProbesEvenPortPairsFrom13000) {
    QAM_REQUIRE_ROOT();
    const PortCase c = GetParam();
    LoopbackNamespace ns;
    ASSERT_TRUE(ns.ok());
    ScopedNetns scope(ns.name());
    ASSERT_TRUE(scope.ok());
    std::vector<int> sockets;
    for (int port : c.busy) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << port;
        sockets.push_back(fd);
    }
    RtpSession session;
    TestObserver observer;
    session.setObserver(&observer);
    EXPECT_EQ(session.start("127.0.0.1", 0, 5004, 8000, 0, 20), 0);
    EXPECT_EQ(session.localPort(), c.expected);
    session.stop();
    for (int fd : sockets) {
        ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, RtpSessionPortTest,
                         ::testing::Values(PortCase{"AllFree", {}, 13000},
                                           PortCase{"RtpBusy", {13000}, 13002},
                                           PortCase{"RtcpBusy", {13001}, 13002},
                                           PortCase{"BusyUpTo13003", {13000, 13001, 13002, 13003}, 13004}),
                         [](const auto& info) { return std::string(info.param.name); });

// The period and the default timestamp increment follow from the start parameters.
TEST(RtpSessionTest, PacketPeriodDefaultsTo20Ms) {
    const struct {
        int clock, period, expectedPeriod;
        uint32_t expectedIncrement;
    } cases[] = {{8000, 10, 10, 80}, {8000, 0, 20, 160}, {8000, -5, 20, 160}, {90000, 20, 20, 1800}};
    for (const auto& c : cases) {
        RtpSession session;
        ASSERT_EQ(session.start("127.0.0.1", 0, 5004, c.clock, 0, c.period), 0);
        EXPECT_EQ(session.packetMs(), c.expectedPeriod);
        EXPECT_EQ(session.defaultTimestampIncrement(), c.expectedIncrement);
    }
}

// Ticks follow an absolute schedule: never early, and after a stall the missed ticks come back to
// back until the schedule is met again.
TEST(RtpSessionTest, SendScheduleCatchesUpAfterAStall) {
    constexpr int kPeriodMs = 10;
    TestObserver observer;
    std::atomic<int> sent{0};
    std::atomic<int64_t> stallUntil{0};
    std::atomic<int64_t> stallStarted{0};
    observer.tick = [&](RtpSession*) {
        const int64_t now = RtpClock::nowUs();
        if (sent == 10 && stallStarted == 0) {
            stallStarted = now;
            stallUntil = now + 100000;
        }
        if (now < stallUntil) {
            return false;
        }
        ++sent;
        return true;
    };
    RtpSession session;
    session.setObserver(&observer);
    ASSERT_EQ(session.start("127.0.0.1", 0, 5004, 8000, 0, kPeriodMs), 0);
    ASSERT_TRUE(waitUntil([&] { return sent >= 40; }, 10000));
    session.stop();
    const auto ticks = observer.ticks();
    ASSERT_GE(ticks.size(), 40u);
    const int64_t start = ticks[0];
    for (size_t n = 0; n < ticks.size(); ++n) {
        EXPECT_GE(ticks[n] - start, static_cast<int64_t>(n) * kPeriodMs * 1000 - 200)
            << "tick " << n << " early";
    }
    // The ten ticks missed during the 100 ms stall follow each other closely once it ends.
    int backToBack = 0;
    for (size_t n = 11; n < ticks.size(); ++n) {
        if (ticks[n] - ticks[n - 1] < 2000) {
            ++backToBack;
        }
    }
    EXPECT_GE(backToBack, 7);
    EXPECT_GE(ticks[10] - stallStarted.load(), 100000 - 200);
}

// Packets sent to the session's port reach the observer; stop ends the blocking receive at once.
TEST(RtpSessionTest, ReceivesPacketsAndStopsPromptly) {
    TestObserver observer;
    RtpSession session;
    session.setObserver(&observer);
    ASSERT_EQ(session.start("127.0.0.1", 0, 5004, 8000, 0, 20), 0);
    RtpTransport peer;
    int peerPort = 42000;
    while (peer.open(peerPort) != 0 && peerPort < 60000) {
        peerPort += 2;
    }
    ASSERT_TRUE(peer.isOpen());
    ASSERT_TRUE(peer.setDestination("127.0.0.1", session.localPort()));
    const uint32_t firstTimestamp = peer.nextTimestamp();
    for (int i = 0; i < 5; ++i) {
        const QByteArray payload(20, static_cast<char>('a' + i));
        peer.sendPacket(reinterpret_cast<const uint8_t*>(payload.constData()), payload.size(), 8, true, 160);
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(observer.mutex);
            return observer.received.size() >= 5;
        },
        5000));
    {
        std::lock_guard<std::mutex> lock(observer.mutex);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(observer.received[i].first, QByteArray(20, static_cast<char>('a' + i)));
            EXPECT_EQ(observer.received[i].second, firstTimestamp + 160u * i);
        }
    }
    const int64_t before = RtpClock::nowUs();
    session.stop();
    EXPECT_LT(RtpClock::nowUs() - before, 2000000) << "stop waited for a packet";
    EXPECT_EQ(observer.timeouts.load(), 0);
}

// With a receive time-out set, silence is reported.
TEST(RtpSessionTest, ReportsReceiveTimeout) {
    TestObserver observer;
    RtpSession session;
    session.setObserver(&observer);
    session.setReceiveTimeoutMs(50);
    ASSERT_EQ(session.start("127.0.0.1", 0, 5004, 8000, 0, 20), 0);
    EXPECT_TRUE(waitUntil([&] { return observer.timeouts >= 2; }, 5000));
}

// Impossible destinations or interfaces fail the start without threads; stop is still safe.
TEST(RtpSessionTest, FailedStartLeavesNothingRunning) {
    const struct {
        const char* ip;
        int port;
        const char* interface;
    } cases[] = {{"not-an-ip", 5004, ""}, {"239.1.2.3", 0, ""}, {"239.1.2.3", 5004, "nosuchif0"}};
    for (const auto& c : cases) {
        RtpSession session;
        session.setMulticastInterface(c.interface);
        EXPECT_EQ(session.start(c.ip, 0, c.port, 8000, 0, 20), -1) << c.ip << " " << c.interface;
        EXPECT_FALSE(session.isActive());
        session.stop();
        const uint8_t byte = 0;
        EXPECT_LT(session.sendPacket(&byte, 1, 160), 0);
    }
}
