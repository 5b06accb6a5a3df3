// Zone broadcasters end to end on loopback: reader priority, removal of finished readers, the
// one-time end notice, bell loops, L16 zones and start failures.

#include <QTemporaryDir>
#include <mutex>
#include <thread>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/sources/BellSource.h"
#include "zones/sources/PlaylistSource.h"

using namespace qamtest;

namespace {

class EndObserver : public ZoneBroadcasterObserver, public BellSourceObserver {
public:
    void onSourcesFinished(ZoneBroadcaster*) override { ++finished; }
    void onDurationReached(ZoneBroadcaster*) override { ++durationReached; }
    void onFileOpened(BellSource*, const QString&) override { ++opened; }
    void onTrackOpened(ZoneBroadcaster*, int index, const QString&) override { tracks.fetch_add(index + 1); }
    void onTrackOpenFailed(ZoneBroadcaster*, int, const QString&) override { ++trackFailures; }
    std::atomic<int> finished{0};
    std::atomic<int> durationReached{0};
    std::atomic<int> opened{0};
    std::atomic<int> tracks{0};  // sum of index + 1 over the tracks opened
    std::atomic<int> trackFailures{0};
};

// A playlist zone: the files on a plain broadcaster.
void addPlaylist(ZoneBroadcaster& zone, const QStringList& files) {
    auto playlist = std::make_unique<PlaylistSource>();
    playlist->setFiles(files);
    zone.addSource(std::move(playlist));
}

DecodedAudio decodeAll(const std::vector<ReceivedRtp>& packets, int payloadType) {
    PayloadDecoder decoder(payloadType);
    for (const auto& p : packets) {
        decoder.decode(p.payload);
    }
    return decoder.audio();
}

class ZoneBroadcasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = receiver.startOnFreePort();
        ASSERT_GT(port, 0) << qPrintable(receiver.error());
    }
    QString tone(const QString& name, double frequency, double seconds) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeToneWav(path, {frequency, seconds, 44100, 1, 0.5}));
        return path;
    }
    std::unique_ptr<BellSource> fileReader(const QString& path, int codec) {
        auto reader = std::make_unique<BellSource>();
        reader->setPath(path);
        reader->setCodec(codec);
        return reader;
    }
    QTemporaryDir dir;
    RtpTestReceiver receiver;
    int port = 0;
};

}  // namespace

// The newest reader (highest priority) is heard; the older one keeps its own time silently and is
// heard again when the newer one ends. Finished readers leave the zone; the end is announced once.
TEST_F(ZoneBroadcasterTest, HighestPriorityReaderIsHeard) {
    EndObserver observer;
    ZoneBroadcaster zone;
    zone.setCodec(0);
    zone.setObserver(&observer);
    zone.addSource(fileReader(tone("base.wav", 500, 2.0), 0));
    ASSERT_EQ(zone.start("127.0.0.1", port), 0);
    ASSERT_TRUE(receiver.waitForPackets(25, 5000));  // 0.5 s of the first reader

    auto call = fileReader(tone("call.wav", 1500, 0.5), 0);
    ASSERT_TRUE(call->start());
    call->setPriority(zone.maxPriority() + 1);
    zone.addSource(std::move(call));
    EXPECT_EQ(zone.sourceCount(), 2);
    EXPECT_EQ(zone.maxPriority(), 1);

    ASSERT_TRUE(waitUntil([&] { return observer.finished.load() > 0; }, 10000));
    EXPECT_EQ(zone.sourceCount(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(observer.finished.load(), 1);
    zone.stop();

    const auto packets = receiver.packets();
    // The first reader's 2 s set the length: the second one replaced part of it, it did not add.
    EXPECT_NEAR(static_cast<double>(packets.size()), 100.0, 3.0);
    const DecodedAudio audio = decodeAll(packets, 0);
    int switchedAt = -1;
    int backAt = -1;
    for (int i = 0; i * 0.05 + 0.05 < audio.seconds(); ++i) {
        const double f = dominantFrequency(audio.slice(i * 0.05, 0.05), audio.sampleRate, 300, 2000);
        if (switchedAt < 0 && std::abs(f - 1500) < 30) {
            switchedAt = i;
        } else if (switchedAt >= 0 && backAt < 0 && std::abs(f - 500) < 30) {
            backAt = i;
        }
    }
    ASSERT_GE(switchedAt, 0) << "the second reader was never heard";
    ASSERT_GE(backAt, 0) << "the first reader was not heard again";
    EXPECT_NEAR((backAt - switchedAt) * 0.05, 0.5, 0.11);
    EXPECT_GT(audio.seconds() - backAt * 0.05, 0.3);
}

// A bell played three times (loops 2) ends with one notice.
TEST_F(ZoneBroadcasterTest, BellZonePlaysItsLoopsThenEnds) {
    EndObserver observer;
    ZoneBroadcaster zone;
    auto bell = fileReader(tone("bell.wav", 900, 0.3), 8);
    bell->setLoops(2);
    bell->setObserver(&observer);
    zone.addSource(std::move(bell));
    zone.setCodec(8);
    zone.setObserver(&observer);
    ASSERT_EQ(zone.start("127.0.0.1", port), 0);
    ASSERT_TRUE(waitUntil([&] { return observer.finished.load() > 0; }, 10000));
    ASSERT_TRUE(receiver.waitForEnd(150, 2000));
    zone.stop();
    EXPECT_EQ(observer.finished.load(), 1);
    EXPECT_EQ(observer.opened.load(), 3);
    EXPECT_NEAR(receiver.count() * 0.02, 0.9, 0.07);
    for (const auto& p : receiver.packets()) {
        EXPECT_EQ(p.header.payloadType, 8);
    }
}

// An empty playlist zone still starts; its reader finishes at once and the end is announced.
TEST_F(ZoneBroadcasterTest, EmptyPlaylistZoneEndsAtOnce) {
    EndObserver observer;
    ZoneBroadcaster zone;
    addPlaylist(zone, {});
    zone.setCodec(0);
    zone.setObserver(&observer);
    ASSERT_EQ(zone.start("127.0.0.1", port), 0);
    EXPECT_TRUE(waitUntil([&] { return observer.finished.load() == 1; }, 5000));
    zone.stop();
    EXPECT_EQ(receiver.count(), 0);
}

// An L16 zone: 20 ms of 44.1 kHz stereo does not fit one packet; the pieces carry the sample clock.
// Its playlist reports each file to the zone's observer.
TEST_F(ZoneBroadcasterTest, L16ZoneSplitsPayloadsOnTheSampleClock) {
    EndObserver observer;
    ZoneBroadcaster zone;
    addPlaylist(zone, {tone("a.wav", 1000, 0.5), QStringLiteral("/gone/away.wav")});
    zone.setObserver(&observer);
    zone.setCodec(10);
    ASSERT_EQ(zone.start("127.0.0.1", port), 0);
    EXPECT_EQ(zone.clockRate(), 44100);
    ASSERT_TRUE(receiver.waitForEnd(200, 5000));
    zone.stop();
    // The playlist's reports reach the zone's observer: the first file opened, the missing one not.
    EXPECT_EQ(observer.tracks.load(), 1);
    EXPECT_EQ(observer.trackFailures.load(), 1);
    const auto packets = receiver.packets();
    ASSERT_GT(packets.size(), 60u);
    int64_t bytes = 0;
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
        ASSERT_LT(packets[i].payload.size(), 1300);
        ASSERT_EQ(packets[i].payload.size() % 4, 0);
        EXPECT_EQ(packets[i + 1].header.timestamp - packets[i].header.timestamp,
                  static_cast<uint32_t>(packets[i].payload.size() / 4))
            << "packet " << i;
        bytes += packets[i].payload.size();
    }
    EXPECT_NEAR(bytes / 4.0 / 44100.0, 0.5, 0.03);
    const DecodedAudio audio = decodeAll(packets, 10);
    EXPECT_NEAR(dominantFrequency(audio.slice(0.1, 0.3), audio.sampleRate), 1000, 3);
}

// Without a reader that starts, or without a usable destination, start fails and stop cleans up.
TEST_F(ZoneBroadcasterTest, StartFailures) {
    ZoneBroadcaster empty;
    EXPECT_EQ(empty.start("127.0.0.1", port), -1);
    empty.stop();

    ZoneBroadcaster badAddress;
    addPlaylist(badAddress, {tone("a.wav", 1000, 0.5)});
    EXPECT_LT(badAddress.start("239.1.2.3", 0), 0);
    EXPECT_FALSE(badAddress.isRunning());
    badAddress.stop();
    EXPECT_EQ(badAddress.sourceCount(), 0);
    EXPECT_EQ(receiver.count(), 0);
}
