// The sound-server layer against a real private pulseaudio: the endpoint list, capture of a source
// and of a sink's loopback, an endpoint that goes away and comes back, and the playback endpoint.

#include <QTemporaryDir>

#include "AudioTestSupport.h"
#include "CaptureCollector.h"
#include "PulseTestServer.h"
#include "core/RDThread.h"
#include "platform/audio/PulseAudioDevice.h"
#include "platform/audio/PulseAudioDevices.h"
#include "platform/audio/PulseAudioPlayback.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace qamtest;

using Collector = CaptureCollector;

// Sources that are not monitors are capture endpoints (type 0), sinks are loopback endpoints (type 1),
// captures first; ids are the server's names, names its descriptions; a new sink shows up at once.
TEST(PulseAudioTest, ListsSourcesThenSinks) {
    PulseTestServer server;
    QAM_REQUIRE_PULSE(server);
    QList<PulseAudioDeviceInfo> devices = PulseAudioDevices::getDevices();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].id, "qam_sine");
    EXPECT_EQ(devices[0].type, 0);
    EXPECT_FALSE(devices[0].name.isEmpty());
    EXPECT_EQ(devices[1], (PulseAudioDeviceInfo{"qam_sink", "Test_Speaker", 1}));

    ASSERT_GE(
        server.loadModule("module-null-sink sink_name=qam_hall sink_properties=device.description=Hall"), 0);
    devices = PulseAudioDevices::getDevices();
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[2], (PulseAudioDeviceInfo{"qam_hall", "Hall", 1}));
    EXPECT_EQ(PulseAudioDevices::getDevices(PulseAudioDevices::CaptureFlow).size(), 1);
    EXPECT_EQ(PulseAudioDevices::getDevices(PulseAudioDevices::RenderFlow).size(), 2);
}

// Without a reachable server the list is empty (and nothing is spawned).
TEST(PulseAudioTest, NoServerGivesAnEmptyList) {
    QTemporaryDir dir;
    qputenv("PULSE_SERVER", ("unix:" + dir.filePath("nobody.sock")).toUtf8());
    EXPECT_TRUE(PulseAudioDevices::getDevices().isEmpty());
    PulseAudioDevice device;
    device.setDevice("qam_sine", 0);
    EXPECT_FALSE(device.start());
}

// A server that takes the connection and never answers does not hold the caller beyond the answer
// limit.
TEST(PulseAudioTest, SilentServerGivesUpInTime) {
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("mute.sock").toUtf8();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 4), 0);  // connections complete in the kernel, nobody answers
    qputenv("PULSE_SERVER", "unix:" + path);
    const int64_t startMs = RDThread::steadyMs();
    EXPECT_TRUE(PulseAudioDevices::getDevices().isEmpty());
    PulseAudioDevice device;
    device.setDevice("qam_sine", 0);
    EXPECT_FALSE(device.start());
    EXPECT_LT(RDThread::steadyMs() - startMs, 2 * PulseAudioDevices::kAnswerTimeoutMs + 5000);
    ::close(fd);
}

// A source is captured directly: the sine source's 440 Hz arrive in its own format, in real time.
TEST(PulseAudioTest, CapturesASource) {
    PulseTestServer server;
    QAM_REQUIRE_PULSE(server);
    Collector collector;
    PulseAudioDevice device;
    device.setDevice("qam_sine", 0);
    device.setObserver(&collector);
    ASSERT_TRUE(device.start());
    EXPECT_EQ(collector.opened.load(), 1);
    EXPECT_EQ(collector.format.sampleRate, 48000);
    EXPECT_EQ(collector.format.channels, 1);
    ASSERT_TRUE(collector.waitForSeconds(0.5, 10000));
    const std::vector<float> tail = collector.tail(0.4);
    EXPECT_NEAR(dominantFrequency(tail, 48000), 440.0, 3.0);
    device.stop();
    EXPECT_EQ(collector.closed.load(), 1);
    EXPECT_EQ(collector.badSizes.load(), 0);
}

// A sink is captured through its monitor: a tone played into it with paplay is heard.
TEST(PulseAudioTest, CapturesASinkInLoopback) {
    PulseTestServer server;
    QAM_REQUIRE_PULSE(server);
    QAM_REQUIRE_TOOL("paplay");
    QTemporaryDir dir;
    ASSERT_TRUE(writeToneWav(dir.filePath("tone.wav"), {1000, 3.0, 44100, 2, 0.5}));
    Collector collector;
    PulseAudioDevice device;
    device.setDevice("qam_sink", 1);
    device.setObserver(&collector);
    ASSERT_TRUE(device.start());
    EXPECT_EQ(collector.format.channels, 2);
    ChildProcess player;
    player.setEnvironment(server.clientEnvironment());
    ASSERT_TRUE(player.start(findTool("paplay"), {"-d", "qam_sink", dir.filePath("tone.wav")}));
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<float> tail = collector.tail(0.2);
            return tail.size() > 1000 && toneAmplitude(tail, collector.format.sampleRate, 1000) > 0.2;
        },
        10000));
    EXPECT_NEAR(dominantFrequency(collector.tail(0.2), collector.format.sampleRate), 1000.0, 5.0);
    device.stop();
}

// Endpoints that do not exist fail to open, of either type.
TEST(PulseAudioTest, UnknownEndpointFailsToStart) {
    PulseTestServer server;
    QAM_REQUIRE_PULSE(server);
    for (int type : {0, 1}) {
        Collector collector;
        PulseAudioDevice device;
        device.setDevice("no_such_device", type);
        device.setObserver(&collector);
        EXPECT_FALSE(device.start()) << "type " << type;
        EXPECT_EQ(collector.opened.load(), 0);
        EXPECT_EQ(collector.closed.load(), 0);
    }
}

// A source that is unloaded while captured is reported lost; loaded again (even at another tone), it
// is captured again in the format the device started with. The same after a server restart.
TEST(PulseAudioTest, ResumesWhenTheEndpointReturns) {
    PulseTestServer server;
    QAM_REQUIRE_PULSE(server);
    int module = server.loadModule("module-sine-source source_name=qam_usb rate=48000 frequency=600");
    ASSERT_GE(module, 0);
    Collector collector;
    PulseAudioDevice device;
    device.setDevice("qam_usb", 0);
    device.setObserver(&collector);
    ASSERT_TRUE(device.start());
    ASSERT_TRUE(collector.waitForSeconds(0.3, 10000));

    ASSERT_TRUE(server.unloadModule(module));
    ASSERT_TRUE(waitUntil([&] { return device.isLost(); }, 5000));
    module = server.loadModule("module-sine-source source_name=qam_usb rate=44100 frequency=900");
    ASSERT_GE(module, 0);
    ASSERT_TRUE(waitUntil([&] { return !device.isLost(); }, 10000));
    ASSERT_TRUE(collector.waitForSeconds(0.5, 10000));
    EXPECT_EQ(collector.format.sampleRate, 48000);
    EXPECT_NEAR(dominantFrequency(collector.tail(0.3), 48000), 900.0, 5.0);

    server.stop();
    ASSERT_TRUE(waitUntil([&] { return device.isLost(); }, 5000));
    ASSERT_TRUE(server.restart());
    ASSERT_GE(server.loadModule("module-sine-source source_name=qam_usb rate=48000 frequency=700"), 0);
    ASSERT_TRUE(waitUntil([&] { return !device.isLost(); }, 10000));
    ASSERT_TRUE(collector.waitForSeconds(0.5, 10000));
    EXPECT_NEAR(dominantFrequency(collector.tail(0.3), 48000), 700.0, 5.0);
    EXPECT_EQ(collector.opened.load(), 1);
    device.stop();
    EXPECT_EQ(collector.closed.load(), 1);
}
