// "quorvactl play" end to end: a generated tone is played to a multicast group from one network
// namespace and received in another, where headers, pacing and the decoded tone are checked.

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <csignal>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"

using namespace qamtest;

namespace {

constexpr const char* kGroup = "239.255.42.7";
constexpr int kPort = 16000;

QProcessEnvironment playEnvironment(const QTemporaryDir& dir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORVA_DATA_DIR", dir.path());
    return environment;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

struct CodecCase {
    const char* name;
    int payloadType;
    int payloadBytes;            // 0: MPEG audio frames of varying size
    double periodMs;             // one payload
    uint32_t timestampSteps[2];  // allowed steps between packets
};

void PrintTo(const CodecCase& c, std::ostream* out) {
    *out << c.name;
}

class PlayCommandCodecTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(PlayCommandCodecTest, PlaysAToneToAMulticastGroup) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("ip");
    const CodecCase c = GetParam();
    QTemporaryDir dir;
    const QString tonePath = dir.filePath("tone.wav");
    ASSERT_TRUE(writeToneWav(tonePath, {1000, 1.5, 44100, 2, 0.5}));
    NetNamespacePair net;
    ASSERT_TRUE(net.ok()) << qPrintable(net.error());
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(kPort, kGroup, net.devIf(), net.dev())) << qPrintable(receiver.error());

    ChildProcess play;
    play.setEnvironment(playEnvironment(dir));
    ASSERT_TRUE(play.start(binDir() + "/quorvactl",
                           {"play", "--address", QStringLiteral("%1:%2").arg(kGroup).arg(kPort), "--codec",
                            c.name, "--interface", net.hostIf(), tonePath},
                           net.host()));
    ASSERT_EQ(play.waitForExit(30000), 0) << qPrintable(play.output() + play.errors());
    EXPECT_TRUE(play.output().contains("opened 1 " + tonePath)) << qPrintable(play.output());
    ASSERT_TRUE(receiver.waitForEnd(300, 5000));
    receiver.stop();

    const auto packets = receiver.packets();
    const double expectedPackets = 1.5 / (c.periodMs / 1000.0);
    ASSERT_GE(packets.size(), static_cast<size_t>(expectedPackets));
    ASSERT_LE(packets.size(), static_cast<size_t>(expectedPackets + 3));
    std::vector<double> intervals;
    PayloadDecoder decoder(c.payloadType);
    for (size_t i = 0; i < packets.size(); ++i) {
        const ReceivedRtp& p = packets[i];
        EXPECT_EQ(p.header.payloadType, c.payloadType) << "packet " << i;
        EXPECT_TRUE(p.header.marker) << "packet " << i;
        EXPECT_EQ(p.header.ssrc, packets[0].header.ssrc);
        if (c.payloadBytes > 0) {
            EXPECT_EQ(p.payload.size(), c.payloadBytes) << "packet " << i;
        } else {
            ASSERT_GT(p.payload.size(), 4);
            EXPECT_EQ(p.payload.left(4), QByteArray(4, '\0')) << "packet " << i;
        }
        if (i > 0) {
            EXPECT_EQ(static_cast<uint16_t>(p.header.sequence - packets[i - 1].header.sequence), 1)
                << "packet " << i;
            const uint32_t step = p.header.timestamp - packets[i - 1].header.timestamp;
            EXPECT_TRUE(step == c.timestampSteps[0] || step == c.timestampSteps[1])
                << "packet " << i << " timestamp step " << step;
            intervals.push_back((p.arrivalUs - packets[i - 1].arrivalUs) / 1000.0);
        }
        decoder.decode(p.payload);
    }
    // Paced in real time: one payload per period, the whole tone taking its own length.
    EXPECT_NEAR(median(intervals), c.periodMs, 2.0);
    const double span = (packets.back().arrivalUs - packets.front().arrivalUs) / 1e6;
    EXPECT_NEAR(span, (packets.size() - 1) * c.periodMs / 1000.0, 0.15);
    EXPECT_EQ(decoder.errors(), 0);
    const DecodedAudio& audio = decoder.audio();
    ASSERT_GT(audio.seconds(), 1.3);
    const auto middle = audio.slice(0.2, 1.0);
    EXPECT_NEAR(dominantFrequency(middle, audio.sampleRate), 1000, 3);
    EXPECT_NEAR(rms(middle), 0.5 / std::sqrt(2.0), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Codecs, PlayCommandCodecTest,
                         ::testing::Values(CodecCase{"pcmu", 0, 160, 20.0, {160, 160}},
                                           CodecCase{"pcma", 8, 160, 20.0, {160, 160}},
                                           CodecCase{"g722", 9, 160, 20.0, {160, 160}},
                                           CodecCase{"mp3", 14, 0, 1152.0 / 44.1, {2351, 2352}}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGTERM ends an endless playlist at once, with a clean exit and an RTCP BYE to the group.
TEST(PlayCommandTest, TerminationStopsAnEndlessPlaylist) {
    QAM_REQUIRE_ROOT();
    QTemporaryDir dir;
    const QString tonePath = dir.filePath("tone.wav");
    ASSERT_TRUE(writeToneWav(tonePath, {700, 0.3, 8000, 1, 0.5}));
    NetNamespacePair net;
    ASSERT_TRUE(net.ok()) << qPrintable(net.error());
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(kPort, kGroup, net.devIf(), net.dev())) << qPrintable(receiver.error());
    ChildProcess play;
    play.setEnvironment(playEnvironment(dir));
    ASSERT_TRUE(play.start(binDir() + "/quorvactl",
                           {"play", "--address", QStringLiteral("%1:%2").arg(kGroup).arg(kPort), "--codec",
                            "pcmu", "--loops", "-1", "--interface", net.hostIf(), tonePath},
                           net.host()));
    ASSERT_TRUE(receiver.waitForPackets(40, 10000));  // more than two passes of the file
    play.sendSignal(SIGTERM);
    EXPECT_EQ(play.waitForExit(5000), 0);
    EXPECT_TRUE(play.output().contains("stopped by signal 15")) << qPrintable(play.output());
    EXPECT_GE(play.output().count("opened 1"), 2);
    EXPECT_TRUE(waitUntil([&] { return receiver.hasRtcpType(203); }, 2000));
}

// Wrong arguments are refused with a message and exit status 2; files that cannot be played give 1.
TEST(PlayCommandTest, RefusesBadArguments) {
    QTemporaryDir dir;
    const QString tonePath = dir.filePath("tone.wav");
    ASSERT_TRUE(writeToneWav(tonePath, {700, 0.1, 8000, 1, 0.5}));
    const struct {
        QStringList arguments;
        int status;
        const char* message;
    } cases[] = {
        {{"--address", "239.255.0.1", "--codec", "pcmu", tonePath}, 2, "IP:PORT"},
        {{"--address", "239.255.0.1:", "--codec", "pcmu", tonePath}, 2, "IP:PORT"},
        {{"--address", "zone-a:6000", "--codec", "pcmu", tonePath}, 2, "IPv4"},
        {{"--address", "127.0.0.1:6000", "--codec", "opus", tonePath}, 2, "--codec"},
        {{"--address", "127.0.0.1:6000", "--codec", "pcmu", "--loops", "x", tonePath}, 2, "--loops"},
        {{"--address", "127.0.0.1:6000", "--codec", "pcmu"}, 2, "no files"},
        {{"--address", "127.0.0.1:6000", "--codec", "pcmu", "--interface", "nosuchif0", tonePath},
         1,
         "nosuchif0"},
        {{"--address", "127.0.0.1:6000", "--codec", "pcmu", dir.filePath("missing.wav")}, 1, "cannot play 1"},
    };
    for (const auto& c : cases) {
        ChildProcess play;
        play.setEnvironment(playEnvironment(dir));
        ASSERT_TRUE(play.start(binDir() + "/quorvactl", QStringList{"play"} + c.arguments));
        EXPECT_EQ(play.waitForExit(15000), c.status) << qPrintable(c.arguments.join(' '));
        EXPECT_TRUE((play.output() + play.errors()).contains(c.message))
            << qPrintable(c.arguments.join(' ') + ": " + play.output() + play.errors());
    }
}

// Packets that cannot leave (the interface goes down under a running play) are logged once, sending
// resumes by itself when the interface is back, and the play ends with status 1 and the count of
// packets lost instead of reporting success.
TEST(PlayCommandTest, SendFailuresAreReportedAndSendingRecovers) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("ip");
    QTemporaryDir dir;
    const QString tonePath = dir.filePath("tone.wav");
    ASSERT_TRUE(writeToneWav(tonePath, {700, 0.4, 8000, 1, 0.5}));
    NetNamespacePair net;
    ASSERT_TRUE(net.ok()) << qPrintable(net.error());
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(kPort, kGroup, net.devIf(), net.dev())) << qPrintable(receiver.error());
    ChildProcess play;
    play.setEnvironment(playEnvironment(dir));
    ASSERT_TRUE(play.start(binDir() + "/quorvactl",
                           {"play", "--address", QStringLiteral("%1:%2").arg(kGroup).arg(kPort), "--codec",
                            "pcmu", "--loops", "-1", "--verbose", "--interface", net.hostIf(), tonePath},
                           net.host()));
    ASSERT_TRUE(receiver.waitForPackets(25, 10000)) << qPrintable(play.errors());

    ASSERT_EQ(net.execIn(net.host(), "ip link set " + net.hostIf() + " down"), 0);
    ASSERT_TRUE(waitUntil([&] { return play.errors().contains("cannot send to"); }, 10000))
        << qPrintable(play.errors());
    ASSERT_EQ(net.execIn(net.host(), "ip link set " + net.hostIf() + " up"), 0);
    ASSERT_TRUE(waitUntil([&] { return play.errors().contains("again after"); }, 15000))
        << qPrintable(play.errors());
    const int before = receiver.count();
    EXPECT_TRUE(receiver.waitForPackets(before + 25, 10000)) << "nothing arrives after the recovery";
    play.sendSignal(SIGTERM);
    EXPECT_EQ(play.waitForExit(10000), 1) << qPrintable(play.output() + play.errors());
    const QString errors = play.errors();
    EXPECT_EQ(errors.count("cannot send to"), 1) << "one line per outage: " << qPrintable(errors);
    EXPECT_TRUE(
        errors.contains(QStringLiteral("packets could not be sent to %1:%2: ").arg(kGroup).arg(kPort)))
        << qPrintable(errors);
}
