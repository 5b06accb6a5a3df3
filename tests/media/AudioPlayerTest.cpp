// The local player against a private sound server: what it plays is captured from the output's
// loopback and checked (tone, length, silence), and its open failures, stop and end are reported.

#include <QTemporaryDir>
#include <atomic>

#include "AudioTestSupport.h"
#include "CaptureCollector.h"
#include "HttpStreamServer.h"
#include "PulseTestServer.h"
#include "core/RDThread.h"
#include "media/AudioPlayer.h"

using namespace qamtest;

namespace {

class PlayerEvents : public AudioPlayerObserver {
public:
    void onPlayOpened(AudioPlayer*, const QString& path, int streams) override {
        openedPath = path;
        streamCount = streams;
        ++opened;
    }
    void onPlayOpenFailed(AudioPlayer*) override {
        failedAtMs = RDThread::steadyMs();
        ++failed;
    }
    void onPlayFinished(AudioPlayer*) override {
        finishedAtMs = RDThread::steadyMs();
        ++finished;
    }
    QString openedPath;
    int streamCount = 0;
    std::atomic<int> opened{0};
    std::atomic<int> failed{0};
    std::atomic<int> finished{0};
    std::atomic<int64_t> failedAtMs{0};
    std::atomic<int64_t> finishedAtMs{0};
};

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_PULSE(server);
        speaker.setDevice("qam_sink", 1);  // hears what the default output plays
        speaker.setObserver(&heard);
        ASSERT_TRUE(speaker.start());
        player.setObserver(&events);
    }
    void TearDown() override {
        player.stop();
        speaker.stop();
    }
    // Seconds of windows (50 ms) in which the tone is clearly present.
    double toneSeconds(double frequency) {
        const std::vector<float> all = heard.all();
        const int window = heard.format.sampleRate / 20;
        int windows = 0;
        for (size_t at = 0; at + window <= all.size(); at += window) {
            std::vector<float> part(all.begin() + static_cast<ptrdiff_t>(at),
                                    all.begin() + static_cast<ptrdiff_t>(at + window));
            windows += toneAmplitude(part, heard.format.sampleRate, frequency) > 0.2 ? 1 : 0;
        }
        return windows / 20.0;
    }

    PulseTestServer server;
    CaptureCollector heard;
    PulseAudioDevice speaker;
    PlayerEvents events;
    AudioPlayer player;
    QTemporaryDir dir;
};

}  // namespace

// A local file plays in real time and to its very end, then the end is reported and the output released.
TEST_F(AudioPlayerTest, PlaysAFileToItsEnd) {
    const QString path = dir.filePath("tone.wav");
    ASSERT_TRUE(writeToneWav(path, {700, 1.5, 22050, 1, 0.5}));
    const int64_t startMs = RDThread::steadyMs();
    player.setPath(path);
    player.play();
    ASSERT_TRUE(waitUntil([&] { return events.finished.load() > 0; }, 20000));
    EXPECT_EQ(events.opened.load(), 1);
    EXPECT_EQ(events.openedPath, path);
    EXPECT_EQ(events.streamCount, 1);
    EXPECT_EQ(events.failed.load(), 0);
    EXPECT_TRUE(player.isFinished());
    EXPECT_TRUE(player.isPlaying());  // until stop
    // Paced by the output, not by how fast the file can be read.
    EXPECT_GE(events.finishedAtMs.load() - startMs, 1400);
    EXPECT_NEAR(player.playedSeconds(), 1.5, 0.1);
    ASSERT_TRUE(heard.waitForSeconds(0.2, 5000));
    EXPECT_NEAR(toneSeconds(700), 1.5, 0.15) << "the file was not heard to its end";
    player.stop();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(events.finished.load(), 1);
}

// A stream that stalls leaves the output silent: nothing old is played again.
TEST_F(AudioPlayerTest, SilenceWhenTheSupplyRunsDry) {
    HttpStreamServer radio;
    StreamContent content = wavToneStream(900);
    content.stallAfterSeconds = 3.0;  // after the open has read what it probes
    radio.setContent(content);
    ASSERT_TRUE(radio.start()) << qPrintable(radio.error());
    player.setPath(radio.url());
    player.play();
    ASSERT_TRUE(waitUntil([&] { return events.opened.load() > 0; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return toneSeconds(900) >= 2.0; }, 10000));
    // Well past the stall and the output's buffer: the output only plays silence now.
    ASSERT_TRUE(waitUntil([&] { return rms(heard.tail(0.5)) < 0.01; }, 10000))
        << "the stalled stream keeps sounding";
    const double toneBefore = toneSeconds(900);
    ASSERT_TRUE(heard.waitForSeconds(1.0, 5000));
    EXPECT_LT(rms(heard.tail(1.0)), 0.01);
    EXPECT_NEAR(toneSeconds(900), toneBefore, 0.05);
    EXPECT_LE(toneBefore, 3.0 + 0.15) << "more tone was heard than the stream sent";
    EXPECT_EQ(events.finished.load(), 0);
}

struct OpenFailureCase {
    const char* name;
    std::function<QString(const QTemporaryDir&, HttpStreamServer&)> source;
};

void PrintTo(const OpenFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class AudioPlayerOpenTest : public AudioPlayerTest, public ::testing::WithParamInterface<OpenFailureCase> {};

// A source that cannot be opened is reported within the open limit; the player stays "playing"
// until stopped, and nothing is reported as finished.
TEST_P(AudioPlayerOpenTest, ReportsOpenFailureWithinItsLimit) {
    HttpStreamServer http;
    const QString source = GetParam().source(dir, http);
    ASSERT_FALSE(source.isEmpty()) << qPrintable(http.error());
    const int64_t startMs = RDThread::steadyMs();
    player.setPath(source);
    player.play();
    ASSERT_TRUE(waitUntil([&] { return events.failed.load() > 0; }, AudioPlayer::kOpenTimeoutMs + 10000));
    EXPECT_LE(events.failedAtMs.load() - startMs, AudioPlayer::kOpenTimeoutMs + 3000);
    EXPECT_TRUE(waitUntil([&] { return player.isFinished(); }, 5000));
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(events.opened.load(), 0);
    EXPECT_EQ(events.finished.load(), 0);
    player.stop();
    EXPECT_FALSE(player.isPlaying());
}

INSTANTIATE_TEST_SUITE_P(Sources, AudioPlayerOpenTest,
                         ::testing::Values(OpenFailureCase{"MissingFile",
                                                           [](const QTemporaryDir& d, HttpStreamServer&) {
                                                               return d.filePath("none.mp3");
                                                           }},
                                           OpenFailureCase{"NotAudio",
                                                           [](const QTemporaryDir& d, HttpStreamServer&) {
                                                               writeFile(d.filePath("notes.txt"),
                                                                         "no audio in here\n");
                                                               return d.filePath("notes.txt");
                                                           }},
                                           OpenFailureCase{"ServerNeverAnswers",
                                                           [](const QTemporaryDir&, HttpStreamServer& http) {
                                                               StreamContent content;
                                                               content.neverAnswer = true;
                                                               http.setContent(content);
                                                               return http.start() ? http.url() : QString();
                                                           }}),
                         [](const ::testing::TestParamInfo<OpenFailureCase>& info) {
                             return std::string(info.param.name);
                         });

// Stop while the open still waits for an answer returns through the interrupt, long before the limit.
TEST_F(AudioPlayerTest, StopDuringPendingOpen) {
    HttpStreamServer http;
    StreamContent content;
    content.neverAnswer = true;
    http.setContent(content);
    ASSERT_TRUE(http.start()) << qPrintable(http.error());
    player.setPath(http.url());
    player.play();
    ASSERT_TRUE(waitUntil([&] { return http.connections() > 0; }, 5000));
    const int64_t stopAtMs = RDThread::steadyMs();
    player.stop();
    EXPECT_LT(RDThread::steadyMs() - stopAtMs, AudioPlayer::kOpenTimeoutMs / 2);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(events.opened.load(), 0);
}
