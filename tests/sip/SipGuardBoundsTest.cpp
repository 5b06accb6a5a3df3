// What the guard in front of the SIP stack bounds for every sender, trusted or not: the size of a
// header block before the stack's parser runs, the ports with state in the stack, the trust that
// only configuration gives. The user agent listens in a private network namespace; peers are played
// by the test on plain UDP sockets.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <atomic>

#include "SipNetns.h"
#include "SipRawPeer.h"
#include "sip/SipAccount.h"
#include "sip/SipAccountObserver.h"
#include "sip/SipCall.h"
#include "sip/SipDatagramCheck.h"
#include "sip/SipDatagramGuard.h"
#include "sip/SipLibraryLog.h"
#include "sip/SipPayload.h"
#include "sip/SipStack.h"
#include "sip/SipUserAgent.h"

using qamtest::SipRawPeer;

namespace {

constexpr int kAgentPort = 5072;

// An OPTIONS from sender to the agent, with extra header lines before Content-Length.
QByteArray options(const QString& sender, int senderPort, const QString& tag,
                   const QByteArray& extra = QByteArray()) {
    return QStringLiteral(
               "OPTIONS sip:zone1@127.0.0.1:%1 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP %2:%3;branch=z9hG4bK-%4;rport\r\n"
               "From: <sip:probe@%2>;tag=%4\r\nTo: <sip:zone1@127.0.0.1>\r\n"
               "Call-ID: %4\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n")
               .arg(kAgentPort)
               .arg(sender)
               .arg(senderPort)
               .arg(tag)
               .toUtf8() +
           extra + "Content-Length: 0\r\n\r\n";
}

// count header lines of distinct names, each of about lineBytes bytes.
QByteArray distinctHeaders(int count, int lineBytes) {
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        QByteArray line = "X-Extra-" + QByteArray::number(i) + ": ";
        line += QByteArray(std::max(1, lineBytes - int(line.size()) - 2), char('a' + i % 26)) + "\r\n";
        lines += line;
    }
    return lines;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMeaningful = false;  // the sanitizer's quarantine keeps freed buffers resident
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMeaningful = false;
#else
constexpr bool kResidentMeaningful = true;
#endif
#else
constexpr bool kResidentMeaningful = true;
#endif

long residentKiB() {
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    const QRegularExpressionMatch match =
        QRegularExpression("VmRSS:\\s+(\\d+) kB").match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLong() : 0;
}

class SipGuardBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        netns = std::make_unique<SipNetns>();
        ASSERT_TRUE(netns->ok());
        ASSERT_EQ(userAgent.init(kAgentPort, true), 0);
    }
    void TearDown() override {
        userAgent.stop();
        netns.reset();
    }
    // An account registering at 127.0.0.1:5062, whose address the agent trusts as configured.
    SipAccount* addRegistrar(SipAccountObserver* observer = nullptr) {
        SipAccount* account = nullptr;
        {
            SipUserAgent::AccountsLock lock(userAgent);
            account = userAgent.addAccount(
                {.host = "127.0.0.1", .port = 5062, .user = "zone1", .password = "pw", .expires = 3600});
            account->setTrustedSources({"127.0.0.1"});
            account->setObserver(observer);
        }
        return account;
    }
    int channelCount() {
        std::atomic<int> count{-1};
        userAgent.runOnStackThread([&] {
            count = belle_sip_listening_point_get_channel_count(userAgent.stackContext()->listeningPoint);
        });
        qamtest::waitUntil([&] { return count.load() >= 0; }, 5000);
        return count.load();
    }
    std::unique_ptr<SipNetns> netns;
    SipUserAgent userAgent;
};

}  // namespace

// Header blocks near the bounds pass the checks that need no parsing; over them, they are dropped.
TEST(SipDatagramCheckBounds, HeaderBlocksOverTheBoundsAreDroppedUnparsed) {
    const int base = int(options("192.0.2.2", 5060, "b").size());
    struct Case {
        const char* label;
        QByteArray datagram;
        bool passes;
    } cases[] = {
        {"100 header lines", options("192.0.2.2", 5060, "b", distinctHeaders(100 - 7, 40)), true},
        {"101 header lines", options("192.0.2.2", 5060, "b", distinctHeaders(101 - 7, 40)), false},
        {"a line of 2048 bytes", options("192.0.2.2", 5060, "b", distinctHeaders(1, 2048)), true},
        {"a line of 2049 bytes", options("192.0.2.2", 5060, "b", distinctHeaders(1, 2049)), false},
        {"a header block of 16384 bytes",
         options("192.0.2.2", 5060, "b",
                 distinctHeaders(7, 2048) + distinctHeaders(1, 16384 - base - 7 * 2048)),
         true},
        {"a header block of 16385 bytes",
         options("192.0.2.2", 5060, "b",
                 distinctHeaders(7, 2048) + distinctHeaders(1, 16385 - base - 7 * 2048)),
         false},
        {"a line of 4 KB without its end", "OPTIONS sip:a@192.0.2.1 SIP/2.0\r\nX: " + QByteArray(4096, 'x'),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const SipDatagramVerdict screened =
            SipDatagramCheck::screen(c.datagram.constData(), int(c.datagram.size()));
        EXPECT_EQ(screened.kind == SipDatagramVerdict::Pass, c.passes) << screened.reason;
        const uint64_t parsersBefore = SipLibraryLog::parsersCreated();
        const SipDatagramVerdict checked =
            SipDatagramCheck::check(c.datagram.constData(), int(c.datagram.size()));
        EXPECT_EQ(checked.kind == SipDatagramVerdict::Pass, c.passes) << checked.reason;
        EXPECT_EQ(SipLibraryLog::parsersCreated() > parsersBefore, c.passes);
    }
}

// Heavy header blocks from anyone are dropped before the stack's parser ever sees them, while an
// ordinary request of the same sender is parsed and answered.
TEST_F(SipGuardBoundsTest, HeavyHeaderBlocksNeverReachTheParser) {
    struct Case {
        const char* label;
        QByteArray extra;
        bool answered;
    } cases[] = {
        {"64 KB of distinct short headers", distinctHeaders(1900, 32), false},
        {"64 KB of distinct headers of 1 KB", distinctHeaders(63, 1000), false},
        {"200 header lines", distinctHeaders(200, 24), false},
        {"one line of 4 KB", distinctHeaders(1, 4096), false},
        {"an ordinary request", distinctHeaders(3, 40), true},
    };
    qamtest::waitUntil([] { return false; }, 500);  // the stack's start-up parsing is over
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString sender = QStringLiteral("127.0.0.%1").arg(20 + row);
        SipRawPeer peer(sender, 5100 + row);
        ASSERT_TRUE(peer.ok());
        const QByteArray datagram = options(sender, peer.port(), QStringLiteral("h%1").arg(row++), c.extra);
        ASSERT_LE(datagram.size(), SipDatagramCheck::kMaxDatagram);
        const uint64_t before = SipLibraryLog::parsersCreated();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(peer.send(datagram, "127.0.0.1", kAgentPort));
        }
        const std::vector<QByteArray> answers = peer.receiveUntilQuiet(700);
        const uint64_t parsed = SipLibraryLog::parsersCreated() - before;
        if (c.answered) {
            EXPECT_FALSE(answers.empty());
            EXPECT_GT(parsed, 0u) << "the counter sees the parser";
        } else {
            EXPECT_TRUE(answers.empty());
            EXPECT_EQ(parsed, 0u);
        }
    }
}

// 300 new ports of a stranger and of the registrar's address each send one datagram: junk, a valid
// OPTIONS, or one over the sender's rate. The stack's channels and the process's memory stay within
// what the guard allows each kind of sender, and junk leaves no channel at all.
TEST_F(SipGuardBoundsTest, NewPortsOfAnyHostKeepBoundedState) {
    addRegistrar();
    qamtest::waitUntil([] { return false; }, 300);
    enum Kind { Junk, Valid, OverTheRate };
    struct Case {
        const char* label;
        QString sender;
        Kind kind;
        int maxChannels;  // channels added at most
        int answered;     // OPTIONS answered (-1: not checked)
    } cases[] = {
        {"stranger, valid OPTIONS", "127.0.0.2", Valid, SipDatagramGuard::kMaxStrangerFlows,
         SipDatagramGuard::kMaxStrangerFlows},
        {"stranger, junk", "127.0.0.4", Junk, 1, 0},
        {"stranger, over the rate", "127.0.0.5", OverTheRate, 5, -1},
        {"registrar's address, valid OPTIONS", "127.0.0.1", Valid,
         SipDatagramGuard::kMaxFlowsPerTrustedAddress, SipDatagramGuard::kMaxFlowsPerTrustedAddress},
        {"registrar's address, junk", "127.0.0.1", Junk, 1, 0},
        {"registrar's address, over the rate", "127.0.0.1", OverTheRate, 5, -1},
    };
    const SipFloodLimiter::Limits defaults;
    int row = 0;
    for (const Case& c : cases) {
        ++row;
        SCOPED_TRACE(c.label);
        SipFloodLimiter::Limits limits;
        const double many = 1e6;
        if (c.kind == OverTheRate) {
            // A budget of 5 datagrams, then nearly nothing: the rest of the ports are over the rate.
            limits.strangerRate = limits.trustedRate = 0.01;
            limits.strangerBurst = limits.trustedBurst = 5;
            limits.strangersRate = limits.strangersBurst = many;
        } else {
            limits.strangerRate = limits.strangerBurst = limits.strangersRate = limits.strangersBurst = many;
            limits.trustedRate = limits.trustedBurst = limits.answerRate = limits.answerBurst = many;
        }
        limits.strangerBytesRate = limits.strangerBytesBurst = limits.strangersBytesRate = many * 100;
        limits.strangersBytesBurst = limits.trustedBytesRate = limits.trustedBytesBurst = many * 100;
        SipDatagramGuard::setLimits(kAgentPort, limits);
        const int channelsBefore = channelCount();
        const long residentBefore = residentKiB();
        std::vector<std::unique_ptr<SipRawPeer>> ports;
        for (int i = 0; i < 300; ++i) {
            ports.push_back(std::make_unique<SipRawPeer>(c.sender, 0));
            ASSERT_TRUE(ports.back()->ok());
            const QByteArray datagram = c.kind == Junk ? QByteArray(1, 'x')
                                                       : options(c.sender, ports.back()->port(),
                                                                 QStringLiteral("r%1n%2").arg(row).arg(i));
            ports.back()->send(datagram, "127.0.0.1", kAgentPort);
            if (i % 50 == 49) {
                qamtest::waitUntil([] { return false; }, 20);
            }
        }
        qamtest::waitUntil([] { return false; }, 1000);
        int answered = 0;
        for (const auto& port : ports) {
            answered += SipRawPeer::statusOf(port->receive(1)) == 200 ? 1 : 0;
        }
        const int added = channelCount() - channelsBefore;
        const long grownKiB = residentKiB() - residentBefore;
        EXPECT_LE(added, c.maxChannels);
        if (c.answered >= 0) {
            EXPECT_EQ(answered, c.answered);
        }
        // A channel holds a 64 KB buffer; what the test itself allocated is well within 4 MB.
        if (kResidentMeaningful) {
            EXPECT_LE(grownKiB, c.maxChannels * 96 + 4096) << added << " channels added";
        }
        std::printf("%s: %d channels added, %d answered, %ld KiB resident added\n", c.label, added, answered,
                    grownKiB);
    }
    SipDatagramGuard::setLimits(kAgentPort, defaults);
}

namespace {

// Answers every call at once, as a SIP trunk zone does, and keeps the call.
class Answerer : public SipAccountObserver {
public:
    void onCallInvite(SipAccount*, SipCall* call, const SipPayloadList& audio,
                      const SipPayloadList&) override {
        call->ring();
        call->answer(localAudioPayloads(&audio), SipPayloadList());
        answered = call;
    }
    std::atomic<SipCall*> answered{nullptr};
};

}  // namespace

// A call from an allowed host whose Contact names another host: the agent's BYE goes to that host,
// which still gets no more than a stranger's budget afterwards.
TEST_F(SipGuardBoundsTest, ForgedContactEarnsNoTrust) {
    Answerer answerer;
    addRegistrar(&answerer);
    userAgent.setAllowedSources({"127.0.0.3"});
    SipRawPeer caller("127.0.0.3", 5097);
    SipRawPeer attacker("127.0.0.2", 5099);
    ASSERT_TRUE(caller.ok() && attacker.ok());
    const QByteArray sdp =
        "v=0\r\no=caller 1 1 IN IP4 127.0.0.3\r\ns=-\r\nc=IN IP4 127.0.0.3\r\nt=0 0\r\n"
        "m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const QByteArray head = QStringLiteral(
                                "sip:zone1@127.0.0.1:%1 SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 127.0.0.3:5097;branch=z9hG4bK-%2;rport\r\n"
                                "From: <sip:caller@127.0.0.3>;tag=forged\r\nTo: <sip:zone1@127.0.0.1>%3\r\n"
                                "Call-ID: forged-contact\r\nMax-Forwards: 70\r\n")
                                .arg(kAgentPort)
                                .toUtf8();
    const QByteArray invite = "INVITE " + QString::fromUtf8(head).arg("inv", "").toUtf8() +
                              "CSeq: 1 INVITE\r\nContact: <sip:x@127.0.0.2:5099>\r\n"
                              "Content-Type: application/sdp\r\nContent-Length: " +
                              QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp;
    ASSERT_TRUE(caller.send(invite, "127.0.0.1", kAgentPort));
    QByteArray ok;
    ASSERT_TRUE(qamtest::waitUntil(
        [&] {
            for (const QByteArray& answer : caller.receiveUntilQuiet(200)) {
                if (SipRawPeer::statusOf(answer) == 200) {
                    ok = answer;
                }
            }
            return !ok.isEmpty();
        },
        5000));
    const QByteArray toTag = ";tag=" + SipRawPeer::header(ok, "To").split('=').last();
    caller.send("ACK " + QString::fromUtf8(head).arg("ack", QString::fromUtf8(toTag)).toUtf8() +
                    "CSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n",
                "127.0.0.1", kAgentPort);
    ASSERT_TRUE(qamtest::waitUntil([&] { return answerer.answered.load() != nullptr; }, 5000));
    qamtest::waitUntil([] { return false; }, 300);
    {
        SipUserAgent::AccountsLock lock(userAgent);
        answerer.answered.load()->hangUp();
    }
    const QByteArray bye = attacker.receive(5000);
    ASSERT_TRUE(bye.startsWith("BYE ")) << "the agent sent its request to the Contact: " << bye.constData();

    SipRawPeer probe("127.0.0.2", 0);
    ASSERT_TRUE(probe.ok());
    for (int i = 0; i < 60; ++i) {
        probe.send(options("127.0.0.2", probe.port(), QStringLiteral("t%1").arg(i)), "127.0.0.1", kAgentPort);
    }
    int answered = 0;
    for (const QByteArray& answer : probe.receiveUntilQuiet(700)) {
        answered += SipRawPeer::statusOf(answer) == 200 ? 1 : 0;
    }
    const SipFloodLimiter::Limits limits;
    EXPECT_GT(answered, 0);
    EXPECT_LE(answered, int(limits.strangerBurst) + 10) << "the Contact's host got a trusted budget";
}

// 1,000 junk datagrams in about a second in the registrar's name, from other ports of its address or from
// its own address and port, with 50 OPTIONS of the registrar's own among them: every one of those is
// answered, the junk having budgets of its own.
TEST_F(SipGuardBoundsTest, JunkInTheRegistrarsNameLeavesItsBudgetAlone) {
    SipRawPeer registrar("127.0.0.1", 5062);
    ASSERT_TRUE(registrar.ok());
    addRegistrar();
    ASSERT_TRUE(registrar.receive(5000).startsWith("REGISTER ")) << "the agent's requests go to this flow";
    struct Case {
        const char* label;
        bool fromOwnFlow;
    } cases[] = {{"junk from other ports of its address", false},
                 {"junk from its own address and port", true}};
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ++row;
        std::vector<std::unique_ptr<SipRawPeer>> others;
        for (int i = 0; i < 50; ++i) {
            others.push_back(std::make_unique<SipRawPeer>("127.0.0.1", 0));
        }
        int asked = 0;
        for (int i = 0; i < 1000; ++i) {
            SipRawPeer& junkSender = c.fromOwnFlow ? registrar : *others[size_t(i % 50)];
            junkSender.send(i % 2 ? QByteArray(1, 'x') : QByteArray("SIP/2.0 200 OK\r\n\r\n"), "127.0.0.1",
                            kAgentPort);
            if (i % 20 == 10) {
                registrar.send(options("127.0.0.1", 5062, QStringLiteral("own%1n%2").arg(row).arg(asked++)),
                               "127.0.0.1", kAgentPort);
            }
            if (i % 20 == 19) {
                qamtest::waitUntil([] { return false; }, 20);  // about 1,000 a second: no kernel drops
            }
        }
        int answered = 0;
        for (const QByteArray& answer : registrar.receiveUntilQuiet(1000)) {
            answered +=
                SipRawPeer::statusOf(answer) == 200 &&
                        SipRawPeer::header(answer, "Call-ID").startsWith("own" + QByteArray::number(row))
                    ? 1
                    : 0;
        }
        EXPECT_EQ(answered, asked);
        qamtest::waitUntil([] { return false; }, 2000);  // the registrar's budget fills again
    }
}
