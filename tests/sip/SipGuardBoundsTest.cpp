// What the guard in front of the SIP stack bounds for every sender: the size of a header block
// before the stack's parser runs. The user agent listens in a private network namespace; peers are played
// by the test on plain UDP sockets.
#include <gtest/gtest.h>


#include "SipNetns.h"
#include "SipRawPeer.h"
#include "sip/SipDatagramCheck.h"
#include "sip/SipLibraryLog.h"
#include "sip/SipManager.h"
#include "sip/SipStack.h"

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

class SipGuardBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        netns = std::make_unique<SipNetns>();
        ASSERT_TRUE(netns->ok());
        ASSERT_EQ(manager.init(kAgentPort, true), 0);
    }
    void TearDown() override {
        manager.stop();
        netns.reset();
    }
    std::unique_ptr<SipNetns> netns;
    SipManager manager;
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
