// The live-stream reader against a real HTTP server in the test: a WAV or MP3 stream plays; a server
// that dies, closes, stalls or answers with something that is not audio is survived with the
// logged retries; the first open decides whether the reader runs at all; stop is prompt.

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>
#include <mutex>
#include <thread>

#include "AudioTestSupport.h"
#include "HttpStreamServer.h"
#include "TestSupport.h"
#include "core/RDLog.h"
#include "rtp/RtpClock.h"
#include "zones/sources/StreamSource.h"

using namespace qamtest;

namespace {

struct Pulled {
    QByteArray data;
    int64_t atUs = 0;
};

// Takes payloads as a zone's send thread does, on a thread of its own.
class Consumer {
public:
    explicit Consumer(AudioSource& reader) : m_thread([this, &reader] { run(reader); }) {}
    ~Consumer() {
        m_stop.store(true);
        m_thread.join();
    }
    std::vector<Pulled> packets() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets.size();
    }
    bool waitFor(size_t n, int timeoutMs) {
        return waitUntil([&] { return count() >= n; }, timeoutMs);
    }

private:
    void run(AudioSource& reader) {
        while (!m_stop.load()) {
            if (AudioPacketPtr packet = reader.readPacket()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_packets.push_back(
                    {QByteArray(reinterpret_cast<const char*>(packet->data()), packet->size()),
                     RtpClock::nowUs()});
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::mutex m_mutex;
    std::vector<Pulled> m_packets;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class StreamObserver : public StreamSourceObserver {
public:
    struct Event {
        bool opened;
        int64_t atUs;
    };
    void onStreamOpened(StreamSource*, const QString&) override { add(true); }
    void onStreamOpenFailed(StreamSource*, const QString&) override { add(false); }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    int count(bool opened) {
        int n = 0;
        for (const Event& e : events()) {
            n += e.opened == opened ? 1 : 0;
        }
        return n;
    }
    // Time of the n-th (1-based) event of that kind, or -1.
    int64_t timeOf(bool opened, int n) {
        for (const Event& e : events()) {
            if (e.opened == opened && --n == 0) {
                return e.atUs;
            }
        }
        return -1;
    }

private:
    void add(bool opened) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({opened, RtpClock::nowUs()});
    }
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

DecodedAudio decodePcmu(const std::vector<Pulled>& packets, size_t from = 0) {
    PayloadDecoder decoder(0);
    for (size_t i = from; i < packets.size(); ++i) {
        decoder.decode(packets[i].data);
    }
    return decoder.audio();
}

double seconds(int64_t us) {
    return us / 1e6;
}

class StreamSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        logPath = dir.filePath("run.log");
        ASSERT_TRUE(openLogFile(logPath));
    }
    void TearDown() override { closeLogFile(); }
    // Everything logged so far (closes the log).
    QString logText() {
        closeLogFile();
        return readText(logPath);
    }
    // A radio-like MP3 stream of a tone (needs sox).
    StreamContent mp3Stream(double frequency) {
        const QString path = dir.filePath(QStringLiteral("tone%1.mp3").arg(frequency));
        if (!soxTone(path, {frequency, 2.0, 44100, 2, 0.5})) {
            return {};
        }
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? mp3FileStream(file.readAll(), 2.0) : StreamContent{};
    }
    void startReader(const QString& url, int loops) {
        reader.setUrl(url);
        reader.setCodec(0);
        reader.setLoops(loops);
        reader.setObserver(&observer);
        ASSERT_TRUE(reader.start());
    }
    QTemporaryDir dir;
    QString logPath;
    HttpStreamServer server;
    StreamObserver observer;
    StreamSource reader;
};

}  // namespace

struct FormatCase {
    const char* name;
    bool mp3;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class StreamSourceFormatTest : public StreamSourceTest, public ::testing::WithParamInterface<FormatCase> {};

// A radio stream plays: the tone comes through, paced in real time.
TEST_P(StreamSourceFormatTest, StreamPlays) {
    const FormatCase c = GetParam();
    if (c.mp3) {
        QAM_REQUIRE_TOOL("sox");
        server.setContent(mp3Stream(880));
    } else {
        server.setContent(wavToneStream(880));
    }
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    startReader(server.url(), -1);
    Consumer consumer(reader);
    ASSERT_TRUE(consumer.waitFor(100, 15000)) << "2 s of audio did not arrive";
    reader.stop();
    const auto packets = consumer.packets();
    EXPECT_EQ(observer.count(true), 1);
    EXPECT_EQ(observer.count(false), 0);
    for (const Pulled& p : packets) {
        ASSERT_EQ(p.data.size(), 160);
    }
    // Paced: 100 payloads of 20 ms take about 2 s, whatever the server's burst.
    EXPECT_GE(seconds(packets[99].atUs - packets[0].atUs), 1.95);
    const DecodedAudio audio = decodePcmu(packets);
    EXPECT_NEAR(dominantFrequency(audio.slice(0.3, 1.5), audio.sampleRate), 880, 5);
    EXPECT_GT(rms(audio.slice(0.3, 1.5)), 0.2);
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamSourceFormatTest,
                         ::testing::Values(FormatCase{"Wav", false}, FormatCase{"Mp3", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server dies mid-stream: the end is logged, every failed reopen is logged and retried 5 s later,
// and when the server is back the stream plays again, paced (not the backlog as a burst).
TEST_F(StreamSourceTest, ServerKilledMidStreamIsReconnectedEveryFiveSeconds) {
    server.setContent(wavToneStream(600));
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    const QString url = server.url();
    startReader(url, 0);
    Consumer consumer(reader);
    ASSERT_TRUE(consumer.waitFor(50, 15000));
    server.kill();
    const int64_t killedUs = RtpClock::nowUs();
    ASSERT_TRUE(waitUntil([&] { return observer.count(false) >= 2; }, 20000)) << "no reopen attempts";
    const int64_t firstRetry = observer.timeOf(false, 1);
    const int64_t secondRetry = observer.timeOf(false, 2);
    EXPECT_GE(seconds(firstRetry - killedUs), 4.9) << "reopened before the 5 s pause";
    EXPECT_GE(seconds(secondRetry - firstRetry), 4.9);
    EXPECT_LE(seconds(secondRetry - firstRetry), 8.0);

    const size_t before = consumer.count();
    ASSERT_TRUE(server.start(QUrl(url).port())) << qPrintable(server.error());
    // The next retry comes 5 s after the last, and opening a live stream reads about 5 s of it before
    // it reports success: 10 s would leave no margin at all.
    ASSERT_TRUE(waitUntil([&] { return observer.count(true) >= 2; }, 20000)) << "not reconnected";
    EXPECT_GE(seconds(observer.timeOf(true, 2) - secondRetry), 4.9);
    ASSERT_TRUE(consumer.waitFor(before + 60, 10000));
    reader.stop();
    const auto packets = consumer.packets();
    // After the gap, payloads are paced again from the first one on (the server sent 0.5 s at once).
    for (size_t i = before; i < before + 60; ++i) {
        ASSERT_GE(packets[i].atUs - packets[before].atUs, static_cast<int64_t>(i - before) * 20000 - 25000)
            << "payload " << i - before << " after the reconnect came early";
    }
    const DecodedAudio after = decodePcmu(packets, before);
    EXPECT_NEAR(dominantFrequency(after.slice(0.1, 1.0), after.sampleRate), 600, 5);

    const QString log = logText();
    EXPECT_TRUE(log.contains("read " + url + " eof, retry open after 5s") ||
                log.contains("read " + url + " error, retry open after 5s"))
        << qPrintable(log);
    EXPECT_GE(log.count("open " + url + " fail, retry open after 5s"), 2) << qPrintable(log);
    EXPECT_FALSE(log.contains("reset file")) << "loops 0 must not reconnect at once";
}

struct StreamEndCase {
    const char* name;
    int loops;
    const char* logLine;  // %1: the URL
    double minGap;        // seconds between the end of one connection and the next open
    double maxGap;
};

void PrintTo(const StreamEndCase& c, std::ostream* out) {
    *out << c.name;
}

class StreamSourceEndTest : public StreamSourceTest, public ::testing::WithParamInterface<StreamEndCase> {};

// A stream that comes to its end (a finite answer, not a broken connection): with loops -1, the
// zone's setting, it is reconnected at once ("reset file"); with loops 0 after the 5 s pause.
TEST_P(StreamSourceEndTest, EndOfStreamIsReconnected) {
    QAM_REQUIRE_TOOL("sox");
    const StreamEndCase c = GetParam();
    StreamContent content = mp3Stream(700);
    content.burstSeconds = 1.0;
    content.closeAfterSeconds = 2.0;
    content.declareLength = true;
    server.setContent(content);
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    const QString url = server.url();
    startReader(url, c.loops);
    Consumer consumer(reader);
    int64_t endedUs = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (endedUs == 0 && server.closedConnections() > 0) {
                endedUs = RtpClock::nowUs();
            }
            return observer.count(true) >= 2;
        },
        15000))
        << "not reconnected";
    reader.stop();
    const double gap = seconds(observer.timeOf(true, 2) - endedUs);
    EXPECT_GE(gap, c.minGap);
    EXPECT_LE(gap, c.maxGap);
    EXPECT_EQ(observer.count(false), 0);
    EXPECT_GE(consumer.count(), 40u);  // the first connection's audio came through
    EXPECT_TRUE(logText().contains(QString::fromLatin1(c.logLine).replace(QLatin1String("%1"), url)));
}

INSTANTIATE_TEST_SUITE_P(Loops, StreamSourceEndTest,
                         ::testing::Values(StreamEndCase{"Forever", -1, "reset file", 0.0, 2.0},
                                           StreamEndCase{"None", 0, "read %1 eof, retry open after 5s", 4.5,
                                                         8.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that stops sending without closing: the read times out after 10 s, the error is logged
// and the stream is reopened 5 s later.
TEST_F(StreamSourceTest, StalledStreamTimesOutAndReconnects) {
    QAM_REQUIRE_TOOL("sox");
    StreamContent content = mp3Stream(500);
    content.stallAfterSeconds = 1.0;
    server.setContent(content);
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    const QString url = server.url();
    startReader(url, -1);
    Consumer consumer(reader);
    ASSERT_TRUE(consumer.waitFor(30, 15000));
    const int64_t stalledUs = RtpClock::nowUs();
    ASSERT_TRUE(waitUntil([&] { return observer.count(true) >= 2; }, 30000)) << "not reconnected";
    reader.stop();
    // 10 s read time-out, then the 5 s pause (less the second of audio already queued).
    EXPECT_GE(seconds(observer.timeOf(true, 2) - stalledUs), 12.0);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_TRUE(logText().contains("read " + url + " error, retry open after 5s"));
}

struct FirstOpenCase {
    const char* name;
    std::function<QString(HttpStreamServer&)> serve;  // returns the URL
    bool netns;  // run in a namespace with nothing but loopback (no name server)
};

void PrintTo(const FirstOpenCase& c, std::ostream* out) {
    *out << c.name;
}

class StreamSourceFirstOpenTest : public StreamSourceTest,
                                  public ::testing::WithParamInterface<FirstOpenCase> {};

// When the very first open fails, the reader finishes at once without output (the zone then stops).
TEST_P(StreamSourceFirstOpenTest, FailedFirstOpenFinishesTheReader) {
    const FirstOpenCase c = GetParam();
    std::unique_ptr<LoopbackNamespace> netns;
    std::unique_ptr<ScopedNetns> inside;
    if (c.netns) {
        QAM_REQUIRE_ROOT();
        netns = std::make_unique<LoopbackNamespace>();
        ASSERT_TRUE(netns->ok());
        inside = std::make_unique<ScopedNetns>(netns->name());  // the reading thread is born in it
        ASSERT_TRUE(inside->ok());
    }
    const QString url = c.serve(server);
    ASSERT_FALSE(url.isEmpty()) << qPrintable(server.error());
    startReader(url, -1);
    inside.reset();
    Consumer consumer(reader);
    EXPECT_TRUE(waitUntil([&] { return reader.isFinished(); }, 20000)) << "still running";
    reader.stop();
    EXPECT_EQ(consumer.count(), 0u);
    EXPECT_EQ(observer.count(true), 0);
    EXPECT_EQ(observer.count(false), 1);
    EXPECT_TRUE(logText().contains("open file " + url + " failure"));
}

INSTANTIATE_TEST_SUITE_P(
    Urls, StreamSourceFirstOpenTest,
    ::testing::Values(
        FirstOpenCase{"Refused",
                      [](HttpStreamServer& server) {
                          // A port that was free a moment ago: nobody listens on it.
                          if (!server.start()) {
                              return QString();
                          }
                          const QString url = server.url();
                          server.kill();
                          return url;
                      },
                      false},
        FirstOpenCase{
            "DoesNotResolve",
            [](HttpStreamServer&) { return QStringLiteral("http://radio.quorva-test.invalid/live"); }, true},
        FirstOpenCase{"NotFound",
                      [](HttpStreamServer& server) {
                          StreamContent content;
                          content.status = 404;
                          content.contentType = "text/html";
                          content.header = "<html><body>no such station</body></html>";
                          server.setContent(content);
                          return server.start() ? server.url() : QString();
                      },
                      false},
        FirstOpenCase{"WebPage",
                      [](HttpStreamServer& server) {
                          StreamContent content;
                          content.contentType = "text/html";
                          content.header = QByteArray("<html><head><title>Radio</title></head><body>") +
                                           QByteArray("<p>Listen live!</p>").repeated(200) + "</body></html>";
                          server.setContent(content);
                          return server.start() ? server.url() : QString();
                      },
                      false},
        FirstOpenCase{"EmptyAnswer",
                      [](HttpStreamServer& server) {
                          server.setContent(StreamContent{});
                          return server.start() ? server.url() : QString();
                      },
                      false},
        FirstOpenCase{"UnknownScheme",
                      [](HttpStreamServer&) { return QStringLiteral("radio://127.0.0.1/x"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that never decode into audio: no payload ever comes out, the stream is given up after 10 s
// like a failed open and tried again 5 s later; nothing spins, and stop is prompt.
TEST_F(StreamSourceTest, GarbageNeverPlays) {
    StreamContent content;
    content.contentType = "audio/mpeg";
    for (int i = 0; i < 64 * 1024; ++i) {
        content.loop.append(static_cast<char>((i * 7919 + (i >> 5) * 31) & 0xFF));
    }
    content.bytesPerSecond = 16000;
    server.setContent(content);
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    const QString url = server.url();
    startReader(url, -1);
    Consumer consumer(reader);
    // Either the first open already refuses the bytes, or the reader drops them after 10 s.
    EXPECT_TRUE(waitUntil([&] { return reader.isFinished() || observer.count(false) >= 1; }, 25000));
    const auto stopStart = std::chrono::steady_clock::now();
    reader.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(3));
    EXPECT_EQ(consumer.count(), 0u);
    const QString log = logText();
    EXPECT_TRUE(log.contains("open file " + url + " failure") || log.contains("no audio from " + url))
        << qPrintable(log);
}

// A stream that opens (it declares an audio track) but carries no audio: after 10 s without a
// payload it is closed like a failed open and opened again 5 s later.
TEST_F(StreamSourceTest, StreamWithoutAudioIsTreatedAsAFailedOpen) {
    QAM_REQUIRE_TOOL("ffmpeg");
    const QString path = dir.filePath("silent-track.mkv");
    QString output;
    ASSERT_EQ(sh(QStringLiteral("ffmpeg -v error -y -f lavfi -i color=c=black:s=16x16:r=25:d=60 -f lavfi "
                                "-i anullsrc=r=8000:cl=mono -map 0:v -map 1:a -c:v rawvideo -pix_fmt gray "
                                "-c:a pcm_s16le -frames:a 0 -t 60 '%1'")
                     .arg(path),
                 &output),
              0)
        << qPrintable(output);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    StreamContent content = mp3FileStream(file.readAll(), 60.0);
    content.contentType = "video/x-matroska";
    server.setContent(content);
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    const QString url = server.url();
    startReader(url, -1);
    Consumer consumer(reader);
    ASSERT_TRUE(waitUntil([&] { return observer.count(true) >= 2; }, 40000)) << "not opened again";
    reader.stop();
    EXPECT_GE(seconds(observer.timeOf(true, 2) - observer.timeOf(true, 1)), 10.0 + 5.0);
    EXPECT_EQ(consumer.count(), 0u);
    const QString log = logText();
    EXPECT_TRUE(log.contains("no audio from " + url + " in 10 s")) << qPrintable(log);
    EXPECT_TRUE(log.contains("open " + url + " fail, retry open after 5s"));
}

// A server that accepts and never answers: stop returns long before the 10 s open time-out.
TEST_F(StreamSourceTest, StopDuringAPendingOpenIsPrompt) {
    StreamContent content;
    content.neverAnswer = true;
    server.setContent(content);
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    startReader(server.url(), -1);
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 1; }, 5000));
    const auto stopStart = std::chrono::steady_clock::now();
    reader.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(3));
    EXPECT_TRUE(reader.isFinished());
    EXPECT_EQ(observer.count(true), 0);
}

// The same server left alone: the open gives up after its 10 s time-out and the reader finishes.
TEST_F(StreamSourceTest, PendingOpenTimesOutAfterTenSeconds) {
    StreamContent content;
    content.neverAnswer = true;
    server.setContent(content);
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    const int64_t startedUs = RtpClock::nowUs();
    startReader(server.url(), -1);
    ASSERT_TRUE(waitUntil([&] { return reader.isFinished(); }, 30000)) << "the open never timed out";
    EXPECT_GE(seconds(RtpClock::nowUs() - startedUs), 9.5);
    EXPECT_EQ(observer.count(false), 1);
    reader.stop();
}
