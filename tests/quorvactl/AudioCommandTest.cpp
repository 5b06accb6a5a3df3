// quorvactl's audio commands against a private sound server: the device list, the local player
// ("listen", heard through the speaker's loopback), and capture zones sent into another network
// namespace from "play --capture" and from a stored zone started with "zone start --foreground".

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <csignal>

#include "AudioTestSupport.h"
#include "CaptureCollector.h"
#include "PulseTestServer.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"

using namespace qamtest;

namespace {

constexpr const char* kGroup = "239.255.44.3";
constexpr int kPort = 16400;

struct Result {
    int status = -1;
    QString out;
    QString err;
};

class AudioCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_PULSE(server);
        environment = server.clientEnvironment();
        environment.insert("QUORVA_DATA_DIR", dir.filePath("data"));
    }
    Result quorvactl(const QStringList& arguments, int timeoutMs = 30000) {
        ChildProcess process;
        process.setEnvironment(environment);
        EXPECT_TRUE(process.start(binDir() + "/quorvactl", arguments));
        Result result;
        result.status = process.waitForExit(timeoutMs);
        result.out = process.output();
        result.err = process.errors();
        return result;
    }
    // Runs a long-lived quorvactl in the host namespace until the receiver heard `seconds` of audio.
    DecodedAudio sendAndReceive(const QStringList& arguments, double seconds, QString* output) {
        NetNamespacePair net;
        EXPECT_TRUE(net.ok()) << qPrintable(net.error());
        RtpTestReceiver receiver;
        EXPECT_TRUE(receiver.start(kPort, kGroup, net.devIf(), net.dev())) << qPrintable(receiver.error());
        ChildProcess sender;
        sender.setEnvironment(environment);
        EXPECT_TRUE(sender.start(binDir() + "/quorvactl",
                                 arguments + QStringList{"--interface", net.hostIf()}, net.host()));
        EXPECT_TRUE(receiver.waitForPackets(static_cast<int>(seconds * 50), 20000))
            << qPrintable(sender.output() + sender.errors());
        sender.sendSignal(SIGTERM);
        EXPECT_EQ(sender.waitForExit(10000), 0) << qPrintable(sender.output() + sender.errors());
        *output = sender.output();
        PayloadDecoder decoder(0);
        for (const ReceivedRtp& p : receiver.packets()) {
            EXPECT_EQ(p.header.payloadType, 0);
            decoder.decode(p.payload);
        }
        return decoder.audio();
    }

    PulseTestServer server;
    QTemporaryDir dir;
    QProcessEnvironment environment;
};

}  // namespace

// The device list, as JSON and as text: capture devices (0) first, then loopback devices (1).
TEST_F(AudioCommandTest, ListsTheAudioDevices) {
    Result r = quorvactl({"audio-devices", "--json"});
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    const QJsonArray devices = QJsonDocument::fromJson(r.out.toUtf8()).array();
    ASSERT_EQ(devices.size(), 2) << qPrintable(r.out);
    EXPECT_EQ(devices[0].toObject().value("id").toString(), "qam_sine");
    EXPECT_EQ(devices[0].toObject().value("type").toInt(), 0);
    EXPECT_EQ(devices[1].toObject(),
              (QJsonObject{{"id", "qam_sink"}, {"name", "Test_Speaker"}, {"type", 1}}));
    r = quorvactl({"audio-devices"});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains("1  qam_sink  (loopback) Test_Speaker")) << qPrintable(r.out);
    EXPECT_EQ(quorvactl({"audio-devices", "extra"}).status, 2);
}

// "listen" plays a file on the output to its end; a file that cannot be opened ends with status 1.
TEST_F(AudioCommandTest, ListenPlaysAFileOnTheOutput) {
    CaptureCollector heard;
    PulseAudioDevice speaker;
    speaker.setDevice("qam_sink", 1);
    speaker.setObserver(&heard);
    ASSERT_TRUE(speaker.start());
    ASSERT_TRUE(writeToneWav(dir.filePath("tone.wav"), {800, 1.0, 44100, 1, 0.5}));
    Result r = quorvactl({"listen", dir.filePath("tone.wav")});
    ASSERT_EQ(r.status, 0) << qPrintable(r.out + r.err);
    EXPECT_TRUE(r.out.contains("playing " + dir.filePath("tone.wav") + " (1 streams)")) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains("finished after 1.0")) << qPrintable(r.out);
    ASSERT_TRUE(heard.waitForSeconds(0.2, 5000));
    const std::vector<float> all = heard.all();
    int toneWindows = 0;
    const int window = heard.format.sampleRate / 20;
    for (size_t at = 0; at + window <= all.size(); at += window) {
        const std::vector<float> part(all.begin() + static_cast<ptrdiff_t>(at),
                                      all.begin() + static_cast<ptrdiff_t>(at + window));
        toneWindows += toneAmplitude(part, heard.format.sampleRate, 800) > 0.2 ? 1 : 0;
    }
    EXPECT_NEAR(toneWindows / 20.0, 1.0, 0.15);

    r = quorvactl({"listen", dir.filePath("missing.mp3")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains("cannot open")) << qPrintable(r.out);
}

// "play --capture" sends what the microphone hears until it is stopped.
TEST_F(AudioCommandTest, PlayCaptureSendsTheMicrophone) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("ip");
    QString output;
    const DecodedAudio audio =
        sendAndReceive({"play", "--address", QStringLiteral("%1:%2").arg(kGroup).arg(kPort), "--codec",
                        "pcmu", "--capture", "qam_sine", "--capture-type", "0"},
                       1.5, &output);
    ASSERT_GT(audio.seconds(), 1.0);
    EXPECT_NEAR(dominantFrequency(audio.slice(0.3, 1.0), audio.sampleRate), 440, 4);
    EXPECT_TRUE(output.contains("playing to")) << qPrintable(output);
    const Result bad = quorvactl({"play", "--address", QStringLiteral("%1:%2").arg(kGroup).arg(kPort),
                                  "--codec", "pcmu", "--capture", "qam_sine", "--capture-type", "2"});
    EXPECT_EQ(bad.status, 2);
}

// A stored capture zone (quorvactl zone add --source capture) plays with "zone start --foreground";
// a capture zone without a device is refused when it is added.
TEST_F(AudioCommandTest, StoredCaptureZoneStarts) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("ip");
    const QStringList common{"--name",  "Desk", "--address", QStringLiteral("%1:%2").arg(kGroup).arg(kPort),
                             "--codec", "pcmu", "--source",  "capture"};
    Result r = quorvactl(QStringList{"zone", "add"} + common);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE((r.out + r.err).contains("needs --device-id")) << qPrintable(r.out + r.err);
    r = quorvactl(QStringList{"zone", "add"} + common +
                  QStringList{"--device-id", "qam_sine", "--device-name", "Sine", "--device-type", "0"});
    ASSERT_EQ(r.status, 0) << qPrintable(r.out + r.err);
    const QString id = r.out.section(' ', 2, 2).trimmed();
    QString output;
    const DecodedAudio audio = sendAndReceive({"zone", "start", id, "--foreground"}, 1.5, &output);
    ASSERT_GT(audio.seconds(), 1.0);
    EXPECT_NEAR(dominantFrequency(audio.slice(0.3, 1.0), audio.sampleRate), 440, 4);
    EXPECT_TRUE(output.contains("playing capture to")) << qPrintable(output);
}
