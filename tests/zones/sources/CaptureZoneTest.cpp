// "Audio Source" zones end to end: a private sound server's sine source (a microphone) and a null
// sink's loopback are captured by zones of the zone manager, sent as multicast from one network
// namespace and received and decoded in another; the device is unplugged and plugged in again while
// the zone runs; the capture reader keeps its backlog bounded when the clocks drift apart.

#include <QTemporaryDir>
#include <cmath>
#include <thread>

#include "AudioTestSupport.h"
#include "CaptureCollector.h"
#include "PulseTestServer.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "core/RDLog.h"
#include "rtp/RtpClock.h"
#include "zones/manager/ZoneManager.h"
#include "zones/sources/CaptureSource.h"

using namespace qamtest;

namespace {

constexpr const char* kGroup = "239.255.43.9";

DecodedAudio decodeAll(const std::vector<ReceivedRtp>& packets, int payloadType, size_t from = 0) {
    PayloadDecoder decoder(payloadType);
    for (size_t i = from; i < packets.size(); ++i) {
        decoder.decode(packets[i].payload);
    }
    return decoder.audio();
}

class CaptureZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        QAM_REQUIRE_TOOL("ip");
        QAM_REQUIRE_PULSE(server);
        ASSERT_TRUE(net.ok()) << qPrintable(net.error());
        ASSERT_TRUE(receiver.start(kPort, kGroup, net.devIf(), net.dev())) << qPrintable(receiver.error());
        logPath = dir.filePath("run.log");
        ASSERT_TRUE(openLogFile(logPath));
        ZoneManager::Options options;
        options.runScheduler = false;
        manager = std::make_unique<ZoneManager>(options);
        manager->setMulticastInterface(net.hostIf());
    }
    void TearDown() override {
        manager.reset();
        closeLogFile();
    }
    ZoneRecord captureZone(const QString& deviceId, int type, int codec) {
        ZoneRecord zone;
        zone.id = 7;
        zone.name = "capture";
        zone.address = QStringLiteral("%1:%2").arg(kGroup).arg(kPort);
        zone.flags = ZoneRecord::FlagDevice;
        zone.deviceId = deviceId;
        zone.deviceName = deviceId;
        zone.deviceType = type;
        zone.codec = codec;
        return zone;
    }
    // Starts the zone from the host namespace (its sockets are born there).
    bool start(const ZoneRecord& zone) {
        ScopedNetns inside(net.host());
        return inside.ok() && manager->startZone(zone, ZoneRunState::ByUser);
    }
    QString logText() {
        closeLogFile();
        const QString text = readText(logPath);
        openLogFile(dir.filePath("more.log"));
        return text;
    }

    static constexpr int kPort = 17010;
    QTemporaryDir dir;
    QString logPath;
    PulseTestServer server;
    NetNamespacePair net;
    RtpTestReceiver receiver;
    std::unique_ptr<ZoneManager> manager;
};

struct CodecCase {
    const char* name;
    int codec;
    int payloadBytes;  // 0: MPEG audio frames
    double payloadSeconds;
};

void PrintTo(const CodecCase& c, std::ostream* out) {
    *out << c.name;
}

class CaptureZoneCodecTest : public CaptureZoneTest, public ::testing::WithParamInterface<CodecCase> {};
class CaptureZoneUnplugTest : public CaptureZoneTest, public ::testing::WithParamInterface<CodecCase> {};

}  // namespace

// The microphone's 440 Hz arrive at the group in the zone codec, in real time.
TEST_P(CaptureZoneCodecTest, MicrophoneZoneSendsWhatItHears) {
    const CodecCase c = GetParam();
    ASSERT_TRUE(start(captureZone("qam_sine", 0, c.codec)));
    EXPECT_EQ(manager->runState(7).kind, ZoneRunState::Capture);
    const int64_t startUs = RtpClock::nowUs();
    ASSERT_TRUE(receiver.waitForPackets(static_cast<int>(2.0 / c.payloadSeconds), 15000));
    const std::vector<ReceivedRtp> packets = receiver.packets();
    manager->stopZone(7);
    const double seconds = (packets.back().arrivalUs - packets.front().arrivalUs) / 1e6;
    // Real time: about as many payloads as seconds went by, never a burst of stored audio.
    EXPECT_NEAR(packets.size() * c.payloadSeconds, seconds, 0.15 + 0.05 * seconds);
    EXPECT_LT(packets.front().arrivalUs - startUs, 1000000);
    for (const ReceivedRtp& p : packets) {
        EXPECT_EQ(p.header.payloadType, c.codec);
        if (c.payloadBytes > 0) {
            EXPECT_EQ(p.payload.size(), c.payloadBytes);
        }
    }
    const DecodedAudio audio = decodeAll(packets, c.codec);
    ASSERT_GT(audio.seconds(), 1.5);
    const std::vector<float> middle = audio.slice(0.5, 1.0);
    EXPECT_NEAR(dominantFrequency(middle, audio.sampleRate), 440.0, 4.0);
    EXPECT_GT(toneAmplitude(middle, audio.sampleRate, 440), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CaptureZoneCodecTest,
                         ::testing::Values(CodecCase{"PCMU", 0, 160, 0.02}, CodecCase{"G722", 9, 160, 0.02},
                                           CodecCase{"MP3", 14, 0, 1152.0 / 44100}),
                         [](const auto& info) { return std::string(info.param.name); });

// A loopback zone hears what is played into the playback device.
TEST_F(CaptureZoneTest, LoopbackZoneSendsWhatTheSpeakerPlays) {
    QAM_REQUIRE_TOOL("paplay");
    ASSERT_TRUE(writeToneWav(dir.filePath("tone.wav"), {1000, 3.0, 44100, 2, 0.5}));
    ASSERT_TRUE(start(captureZone("qam_sink", 1, 0)));
    EXPECT_EQ(manager->runState(7).kind, ZoneRunState::CaptureOther);
    ASSERT_TRUE(receiver.waitForPackets(10, 10000));
    const int before = receiver.count();
    ChildProcess player;
    player.setEnvironment(server.clientEnvironment());
    ASSERT_TRUE(player.start(findTool("paplay"), {"-d", "qam_sink", dir.filePath("tone.wav")}));
    ASSERT_EQ(player.waitForExit(20000), 0) << qPrintable(player.errors());
    manager->stopZone(7);
    const DecodedAudio audio = decodeAll(receiver.packets(), 0, static_cast<size_t>(before));
    // Before paplay: silence; then the tone for most of its 3 s.
    int toneWindows = 0;
    for (double at = 0; at + 0.1 <= audio.seconds(); at += 0.1) {
        const std::vector<float> part = audio.slice(at, 0.1);
        toneWindows += toneAmplitude(part, audio.sampleRate, 1000) > 0.1 ? 1 : 0;
    }
    EXPECT_GE(toneWindows * 0.1, 2.5);
    EXPECT_LT(rms(audio.slice(0, 0.1)), 0.05);
}

// A microphone that is unplugged while its zone runs: the zone keeps sending (silence), and the
// microphone is heard again once it is back; each is logged.
TEST_P(CaptureZoneUnplugTest, UnpluggedDeviceSendsSilenceUntilItReturns) {
    const CodecCase c = GetParam();
    const auto packetsFor = [&](double seconds) { return static_cast<int>(seconds / c.payloadSeconds); };
    int module = server.loadModule("module-sine-source source_name=qam_usb rate=48000 frequency=600");
    ASSERT_GE(module, 0);
    ASSERT_TRUE(start(captureZone("qam_usb", 0, c.codec)));
    ASSERT_TRUE(receiver.waitForPackets(packetsFor(1.0), 10000));

    ASSERT_TRUE(server.unloadModule(module));
    // What was captured before leaves first (the sine source hands over blocks of seconds), then silence.
    const auto recentRms = [&](int count) {
        const std::vector<ReceivedRtp> all = receiver.packets();
        return rms(decodeAll(all, c.codec, all.size() - std::min<size_t>(all.size(), count)).samples);
    };
    ASSERT_TRUE(waitUntil([&] { return recentRms(packetsFor(0.2)) < 0.01; }, 15000))
        << "the zone went quiet or kept the tone";
    const size_t silentFrom = receiver.packets().size();
    ASSERT_TRUE(receiver.waitForPackets(static_cast<int>(silentFrom) + packetsFor(1.5), 10000))
        << "the zone went quiet";
    EXPECT_TRUE(manager->isRunning(7));
    const std::vector<ReceivedRtp> whileGone = receiver.packets();
    const DecodedAudio silent = decodeAll(whileGone, c.codec, silentFrom);
    EXPECT_LT(rms(silent.samples), 0.01);
    // The send clock keeps its pace without the device.
    const double goneSeconds = (whileGone.back().arrivalUs - whileGone[silentFrom].arrivalUs) / 1e6;
    EXPECT_NEAR((whileGone.size() - silentFrom - 1) * c.payloadSeconds, goneSeconds,
                0.1 + 0.05 * goneSeconds);

    module = server.loadModule("module-sine-source source_name=qam_usb rate=48000 frequency=900");
    ASSERT_GE(module, 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<ReceivedRtp> all = receiver.packets();
            if (all.size() < whileGone.size() + packetsFor(0.5)) {
                return false;
            }
            const DecodedAudio recent = decodeAll(all, c.codec, all.size() - packetsFor(0.5));
            return toneAmplitude(recent.samples, recent.sampleRate, 900) > 0.1;
        },
        15000))
        << "the microphone was not heard again";
    EXPECT_TRUE(manager->isRunning(7));
    manager->stopZone(7);
    const QString log = logText();
    EXPECT_TRUE(log.contains("capture device \"qam_usb\" (type 0) lost")) << qPrintable(log);
    EXPECT_TRUE(log.contains("capture device \"qam_usb\" (type 0) is back")) << qPrintable(log);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CaptureZoneUnplugTest,
                         ::testing::Values(CodecCase{"PCMU", 0, 160, 0.02},
                                           CodecCase{"MP3", 14, 0, 1152.0 / 44100}),
                         [](const auto& info) { return std::string(info.param.name); });

// A zone whose device does not exist, or whose codec the capture cannot be converted to, does not
// start, and leaves nothing running.
TEST_F(CaptureZoneTest, UnplayableCaptureRefusesTheZone) {
    EXPECT_FALSE(start(captureZone("qam_nothing", 0, 0)));
    EXPECT_FALSE(manager->isRunning(7));
    EXPECT_FALSE(start(captureZone("qam_sine", 0, 99)));
    EXPECT_FALSE(manager->isRunning(7));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(receiver.count(), 0);
    const QString log = logText();
    EXPECT_TRUE(log.contains("GetDevice failure"));
    EXPECT_TRUE(log.contains("cannot be converted to codec 99"));
    EXPECT_EQ(log.count("start readers 0, no read valid"), 2);
}

struct DriftCase {
    const char* name;
    double sendClockScale;  // > 1: the send clock runs fast (capture falls behind)
    bool expectSilence;
    bool expectDrops;
};

void PrintTo(const DriftCase& c, std::ostream* out) {
    *out << c.name;
}

class CaptureZoneDriftTest : public ::testing::TestWithParam<DriftCase> {};

// Capture and send clocks 8 % apart: the reader corrects (silence in, or old audio out), the backlog
// never grows beyond its bound, and it keeps sending at the send clock's pace. The device is a
// speaker's loopback fed in small blocks, as a microphone delivers.
TEST_P(CaptureZoneDriftTest, BacklogStaysBounded) {
    const DriftCase c = GetParam();
    PulseTestServer server;
    QAM_REQUIRE_PULSE(server);
    QAM_REQUIRE_TOOL("paplay");
    QTemporaryDir dir;
    ASSERT_TRUE(writeToneWav(dir.filePath("tone.wav"), {500, 20.0, 48000, 2, 0.5}));
    ChildProcess player;
    player.setEnvironment(server.clientEnvironment());
    ASSERT_TRUE(
        player.start(findTool("paplay"), {"--latency-msec=10", "-d", "qam_sink", dir.filePath("tone.wav")}));
    {  // the speaker is playing before the clocks are compared
        CaptureCollector heard;
        PulseAudioDevice speaker;
        speaker.setDevice("qam_sink", 1);
        speaker.setObserver(&heard);
        ASSERT_TRUE(speaker.start());
        ASSERT_TRUE(waitUntil(
            [&] { return toneAmplitude(heard.tail(0.1), heard.format.sampleRate, 500) > 0.2; }, 15000));
    }
    CaptureSource reader;
    reader.setDevice({"qam_sink", "speaker", 1});
    reader.setCodec(0);
    reader.setSendClockScale(c.sendClockScale);
    ASSERT_TRUE(reader.start());
    const auto drive = [&](double seconds, double* maxBacklog) {
        const int64_t startUs = RtpClock::nowUs();
        double sent = 0;
        while (RtpClock::nowUs() - startUs < seconds * 1e6) {
            const int64_t wait = std::clamp<int64_t>(reader.nextDueUs() - RtpClock::nowUs(), 0, 5000);
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
            while (AudioPacketPtr packet = reader.readPacket()) {
                sent += packet->duration;
            }
            *maxBacklog = std::max(*maxBacklog, reader.backlogSeconds());
        }
        return sent / ((RtpClock::nowUs() - startUs) / 1e6);
    };
    double maxBacklog = 0;
    drive(1.0, &maxBacklog);  // settles on the device's rhythm
    const int silentBefore = reader.silentPayloads();
    const int droppedBefore = reader.droppedPayloads();
    maxBacklog = 0;
    const double rate = drive(6.0, &maxBacklog);
    reader.stop();
    EXPECT_EQ(reader.silentPayloads() > silentBefore, c.expectSilence) << reader.silentPayloads();
    EXPECT_EQ(reader.droppedPayloads() > droppedBefore, c.expectDrops) << reader.droppedPayloads();
    EXPECT_LE(maxBacklog * 1000, CaptureSource::kMaxBacklogMs + 150);
    EXPECT_NEAR(rate, c.sendClockScale, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Clocks, CaptureZoneDriftTest,
                         ::testing::Values(DriftCase{"SendClockFast", 1.08, true, false},
                                           DriftCase{"SendClockSlow", 0.92, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });
