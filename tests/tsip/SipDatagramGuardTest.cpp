// The guard in front of the SIP stack, with the user agent listening in a private network namespace
// and peers played by the test on plain UDP sockets from addresses of their choice.
#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>

#include "SipChannel.h"
#include "SipChannelObserver.h"
#include "SipDatagramSource.h"
#include "SipManager.h"
#include "SipNetns.h"
#include "SipRawPeer.h"

using qamtest::SipRawPeer;

namespace {

constexpr int kAgentPort = 5070;

QByteArray invite(const QString& callId, const QString& viaHost) {
    const QByteArray sdp =
        "v=0\r\no=caller 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
        "m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    return QStringLiteral(
               "INVITE sip:zone1@127.0.0.1:%1 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP %2:5099;branch=z9hG4bK-%3;rport\r\n"
               "From: <sip:caller@%2>;tag=a%3\r\nTo: <sip:zone1@127.0.0.1>\r\n"
               "Call-ID: %3\r\nCSeq: 1 INVITE\r\nContact: <sip:caller@%2:5099>\r\n"
               "Max-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: %4\r\n\r\n")
               .arg(kAgentPort)
               .arg(viaHost, callId)
               .arg(sdp.size())
               .toUtf8() +
           sdp;
}

// Notes where the datagram of each INVITE came from, as the stack reports it while dispatching.
class SourceRecorder : public SipChannelObserver {
public:
    void onCallInvite(SipChannel*, SipCall*, const SipPayloadList&, const SipPayloadList&) override {
        QMutexLocker lock(&mutex);
        sources.append(SipDatagramSource::currentAddress() + ":" +
                       QString::number(SipDatagramSource::currentPort()));
    }
    QStringList seen() {
        QMutexLocker lock(&mutex);
        return sources;
    }
    QMutex mutex;
    QStringList sources;
};

class SipDatagramGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        netns = std::make_unique<SipNetns>();
        ASSERT_TRUE(netns->ok());
        ASSERT_EQ(manager.init(kAgentPort, true), 0);
        manager.lockChannels();
        channel = manager.addChannel("127.0.0.1", 5062, "zone1", QString(), QString(), QString(), "pw", 3600,
                                     QString(), 0);
        channel->setObserver(&recorder);
        manager.unlockChannels();
    }
    void TearDown() override {
        manager.stop();
        netns.reset();
    }
    std::unique_ptr<SipNetns> netns;
    SipManager manager;
    SipChannel* channel = nullptr;
    SourceRecorder recorder;
};

// While the stack dispatches an INVITE, the guard names the address and port its datagram came
// from, whatever its Via claims; between datagrams the SIP thread sees no source.
TEST_F(SipDatagramGuardTest, DispatchSeesTheTrueSenderOfTheDatagram) {
    manager.setAllowedSources({"127.0.0.2", "127.0.0.3"});
    SipRawPeer first("127.0.0.2", 5091);
    SipRawPeer second("127.0.0.3", 5092);
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(first.send(invite("call-a", "192.0.2.7"), "127.0.0.1", kAgentPort));
    ASSERT_TRUE(qamtest::waitUntil([&] { return recorder.seen().size() == 1; }, 5000));
    ASSERT_TRUE(second.send(invite("call-b", "127.0.0.2"), "127.0.0.1", kAgentPort));
    ASSERT_TRUE(qamtest::waitUntil([&] { return recorder.seen().size() == 2; }, 5000));
    EXPECT_EQ(recorder.seen(), QStringList({"127.0.0.2:5091", "127.0.0.3:5092"}));

    std::atomic<bool> asked{false};
    QString between = "unset";
    qamtest::waitUntil([] { return false; }, 300);
    manager.runOnStackThread([&] {
        between =
            SipDatagramSource::currentAddress() + ":" + QString::number(SipDatagramSource::currentPort());
        asked = true;
    });
    ASSERT_TRUE(qamtest::waitUntil([&] { return asked.load(); }, 5000));
    EXPECT_EQ(between, ":0");
    EXPECT_TRUE(SipDatagramSource::currentAddress().isEmpty()) << "not the SIP thread";
}

}  // namespace
