// File and playlist readers on real files: pacing, loops, duration limit, skipping bad files,
// playFrom, damaged and odd input; a spoken announcement.

#include <QFile>
#include <QTemporaryDir>
#include <mutex>
#include <thread>

#include "AudioTestSupport.h"
#include "TestSupport.h"
#include "core/RDLog.h"
#include "rtp/RtpClock.h"
#include "zones/sources/AnnouncementSource.h"
#include "zones/sources/BellSource.h"
#include "zones/sources/PlaylistSource.h"

using namespace qamtest;

namespace {

struct Pulled {
    QByteArray data;
    double duration = 0;
    int64_t atUs = 0;
};

// Takes payloads the way a zone's send thread does, until the reader finishes or timeoutMs passes.
std::vector<Pulled> pullAll(AudioSource& reader, int timeoutMs,
                            const std::function<void(size_t)>& onEach = {}) {
    std::vector<Pulled> pulled;
    const int64_t deadline = RtpClock::nowUs() + static_cast<int64_t>(timeoutMs) * 1000;
    while (!reader.isFinished() && RtpClock::nowUs() < deadline) {
        if (AudioPacketPtr packet = reader.readPacket()) {
            pulled.push_back({QByteArray(reinterpret_cast<const char*>(packet->data()), packet->size()),
                              packet->duration, RtpClock::nowUs()});
            if (onEach) {
                onEach(pulled.size());
            }
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return pulled;
}

double totalSeconds(const std::vector<Pulled>& pulled, size_t from = 0) {
    double sum = 0;
    for (size_t i = from; i < pulled.size(); ++i) {
        sum += pulled[i].duration;
    }
    return sum;
}

DecodedAudio decodePcmu(const std::vector<Pulled>& pulled, size_t from = 0, size_t to = SIZE_MAX) {
    PayloadDecoder decoder(0);
    for (size_t i = from; i < std::min(to, pulled.size()); ++i) {
        decoder.decode(pulled[i].data);
    }
    return decoder.audio();
}

class FilesObserver : public AudioSourceTrackObserver {
public:
    void onTrackOpened(AudioSource*, int index, const QString&) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(index);
    }
    void onTrackOpenFailed(AudioSource*, int index, const QString&) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(-1 - index);  // failures as -1 - index
    }
    std::vector<int> list() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<int> events;
};

class FileObserver : public BellSourceObserver {
public:
    void onFileOpened(BellSource*, const QString&) override { ++opened; }
    void onFileOpenFailed(BellSource*, const QString&) override { ++failed; }
    std::atomic<int> opened{0};
    std::atomic<int> failed{0};
};

class SourceTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir.filePath(name); }
    QString tone(const QString& name, double frequency, double seconds) {
        const QString path = file(name);
        EXPECT_TRUE(writeToneWav(path, {frequency, seconds, 44100, 2, 0.5}));
        return path;
    }
    // Segment [from, from + length) of pulled PCMU audio has the given tone.
    void expectToneAt(const DecodedAudio& audio, double from, double length, double frequency) {
        const auto part = audio.slice(from, length);
        ASSERT_FALSE(part.empty()) << "no audio at " << from << " s";
        EXPECT_NEAR(dominantFrequency(part, audio.sampleRate), frequency, 5.0) << "at " << from << " s";
    }
    QTemporaryDir dir;
};

}  // namespace

// The first payload is released at once; each later one only when the durations released so far
// have elapsed.
TEST_F(SourceTest, PacesPayloadsByTheirDuration) {
    BellSource reader;
    reader.setPath(tone("a.wav", 1000, 1.0));
    reader.setCodec(0);
    ASSERT_TRUE(reader.start());
    ASSERT_TRUE(waitUntil([&] { return reader.queuedPackets() > 0; }, 5000));
    const int64_t first = RtpClock::nowUs();
    ASSERT_NE(reader.readPacket(), nullptr);
    EXPECT_EQ(reader.readPacket(), nullptr) << "the second payload came before its time";
    std::vector<Pulled> pulled = pullAll(reader, 5000);
    reader.stop();
    ASSERT_GE(pulled.size(), 45u);
    for (size_t i = 0; i < pulled.size(); ++i) {
        const int64_t due = first + static_cast<int64_t>((i + 1) * 20000);
        EXPECT_GE(pulled[i].atUs, due - 100) << "payload " << i + 1 << " early";
        EXPECT_EQ(pulled[i].data.size(), 160);
    }
    EXPECT_LT(pulled.back().atUs - first, 1000000 + 300000);
}

// The sender is told about new data only when the queue had run empty (it may then be waiting for
// it), not for every payload: while payloads are queued it knows when to look next, and every
// needless wake-up costs it a context switch. Every payload still arrives.
TEST_F(SourceTest, TellsTheSenderAboutDataOnlyAfterTheQueueRanEmpty) {
    PlaylistSource reader;
    reader.setFiles({tone("a.wav", 1000, 2.0)});
    reader.setCodec(0);
    std::atomic<int> notified{0};
    reader.setDataNotifier([&] { ++notified; });
    ASSERT_TRUE(reader.start());
    std::vector<Pulled> pulled = pullAll(reader, 10000);
    reader.stop();
    ASSERT_TRUE(reader.isFinished());
    EXPECT_NEAR(totalSeconds(pulled), 2.0, 0.03);
    // The first payload and the end; a reader that falls behind on a busy machine adds a few.
    EXPECT_LT(notified.load(), static_cast<int>(pulled.size()) / 4) << pulled.size() << " payloads";
}

// After the consumer stalls, the payloads it missed are released back to back until the reader is
// on schedule again.
TEST_F(SourceTest, CatchesUpAfterAStall) {
    BellSource reader;
    reader.setPath(tone("a.wav", 1000, 2.0));
    reader.setCodec(0);
    ASSERT_TRUE(reader.start());
    ASSERT_TRUE(waitUntil([&] { return reader.queuedPackets() > 0; }, 5000));
    int taken = 0;
    const int64_t first = RtpClock::nowUs();
    while (taken < 5) {
        taken += reader.readPacket() ? 1 : 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t resumed = RtpClock::nowUs();
    int burst = 0;
    while (RtpClock::nowUs() - resumed < 60000) {
        burst += reader.readPacket() ? 1 : 0;
    }
    reader.stop();
    // 260 ms after the first payload, 13 payloads are due; 5 were taken before the stall.
    EXPECT_GE(burst, 7);
    EXPECT_LE(reader.playedSeconds(), (RtpClock::nowUs() - first) / 1e6 + 0.021);
}

struct LoopCase {
    const char* name;
    int loops;
    int expectedPasses;
};

void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << c.name;
}

class BellSourceLoopTest : public SourceTest, public ::testing::WithParamInterface<LoopCase> {};

// Loops 0 plays the file once; loops n plays it n more times, reopening it ("reset file").
TEST_P(BellSourceLoopTest, PlaysTheFileLoopsPlusOneTimes) {
    const LoopCase c = GetParam();
    const QString logPath = file("run.log");
    ASSERT_TRUE(openLogFile(logPath));
    FileObserver observer;
    BellSource reader;
    reader.setPath(tone("bell.wav", 800, 0.2));
    reader.setCodec(0);
    reader.setLoops(c.loops);
    reader.setObserver(&observer);
    ASSERT_TRUE(reader.start());
    const auto pulled = pullAll(reader, 10000);
    reader.stop();
    closeLogFile();
    EXPECT_TRUE(reader.isFinished());
    EXPECT_EQ(observer.opened.load(), c.expectedPasses);
    EXPECT_NEAR(totalSeconds(pulled), 0.2 * c.expectedPasses, 0.021 * c.expectedPasses);
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()).count(QStringLiteral("reset file")), c.expectedPasses - 1);
}

INSTANTIATE_TEST_SUITE_P(Loops, BellSourceLoopTest,
                         ::testing::Values(LoopCase{"Once", 0, 1}, LoopCase{"TwoMore", 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A duration limit ends an endless loop once the played total passes it.
TEST_F(SourceTest, DurationLimitEndsAnEndlessLoop) {
    BellSource reader;
    reader.setPath(tone("bell.wav", 800, 0.15));
    reader.setCodec(0);
    reader.setLoops(-1);
    reader.setDuration(0.5);
    ASSERT_TRUE(reader.start());
    const auto pulled = pullAll(reader, 10000);
    EXPECT_TRUE(reader.isFinished());
    reader.stop();
    EXPECT_GT(totalSeconds(pulled), 0.5);
    EXPECT_LE(totalSeconds(pulled), 0.5 + 0.021);
}

struct BadFileCase {
    const char* name;
    std::function<QString(SourceTest*, const QString&)> make;
    int loops;
    bool opens;
    double minSeconds;
    double maxSeconds;
};

void PrintTo(const BadFileCase& c, std::ostream* out) {
    *out << c.name;
}

class BellSourceBadInputTest : public SourceTest, public ::testing::WithParamInterface<BadFileCase> {
public:
    QString path(const QString& name) { return file(name); }
};

// Files that cannot be played end the reader without output (a truncated one plays what it holds);
// with endless loops nothing spins or hangs.
TEST_P(BellSourceBadInputTest, FinishesWithoutHanging) {
    const BadFileCase c = GetParam();
    const QString path = c.make(this, file("input"));
    FileObserver observer;
    BellSource reader;
    reader.setPath(path);
    reader.setCodec(0);
    reader.setLoops(c.loops);
    reader.setObserver(&observer);
    ASSERT_TRUE(reader.start());
    const auto pulled = pullAll(reader, 15000);
    EXPECT_TRUE(reader.isFinished()) << "still running";
    reader.stop();
    EXPECT_EQ(observer.failed.load() == 0, c.opens);
    EXPECT_GE(totalSeconds(pulled), c.minSeconds);
    EXPECT_LE(totalSeconds(pulled), c.maxSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BellSourceBadInputTest,
    ::testing::Values(
        BadFileCase{"Missing", [](SourceTest*, const QString& base) { return base + "-missing.wav"; }, -1,
                    false, 0, 0},
        BadFileCase{"Empty",
                    [](SourceTest*, const QString& base) {
                        writeFile(base + ".wav", {});
                        return base + ".wav";
                    },
                    -1, false, 0, 0},
        BadFileCase{"Text",
                    [](SourceTest*, const QString& base) {
                        writeFile(base + ".mp3",
                                  QByteArray("this is a shopping list, not a song\n").repeated(40));
                        return base + ".mp3";
                    },
                    -1, false, 0, 0},
        BadFileCase{"VideoOnly",
                    [](SourceTest*, const QString& base) {
                        // A raw video stream: a container FFmpeg opens, with no audio in it.
                        QByteArray y4m("YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C420jpeg\n");
                        for (int i = 0; i < 5; ++i) {
                            y4m += "FRAME\n" + QByteArray(6, '\x80');
                        }
                        writeFile(base + ".y4m", y4m);
                        return base + ".y4m";
                    },
                    -1, false, 0, 0},
        BadFileCase{"NoSamples",
                    [](SourceTest*, const QString& base) {
                        writeWav(base + ".wav", {}, 44100, 2);
                        return base + ".wav";
                    },
                    -1, true, 0, 0},
        // The header promises 10 s, the data holds 0.3 s: that much is played.
        BadFileCase{"Truncated",
                    [](SourceTest*, const QString& base) {
                        writeWav(base + ".wav", toneSamples({1000, 0.3, 44100, 2, 0.5}), 44100, 2, 441000);
                        return base + ".wav";
                    },
                    0, true, 0.28, 0.32}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be opened is skipped: the first and third files play, in order.
TEST_F(SourceTest, PlaylistSkipsAFileThatCannotBeOpened) {
    FilesObserver observer;
    PlaylistSource reader;
    reader.setFiles({tone("a.wav", 500, 0.4), file("missing.wav"), tone("c.wav", 1500, 0.4)});
    reader.setCodec(0);
    reader.setTrackObserver(&observer);
    ASSERT_TRUE(reader.start());
    const auto pulled = pullAll(reader, 10000);
    EXPECT_TRUE(reader.isFinished());
    reader.stop();
    EXPECT_EQ(observer.list(), (std::vector<int>{0, -2, 2}));
    EXPECT_NEAR(totalSeconds(pulled), 0.8, 0.05);
    const DecodedAudio audio = decodePcmu(pulled);
    expectToneAt(audio, 0.05, 0.3, 500);
    expectToneAt(audio, 0.45, 0.3, 1500);
}

// The loop count counts passes over the whole list.
TEST_F(SourceTest, PlaylistLoopsOverTheWholeList) {
    FilesObserver observer;
    PlaylistSource reader;
    reader.setFiles({tone("a.wav", 500, 0.2), tone("b.wav", 1500, 0.2)});
    reader.setCodec(0);
    reader.setLoops(1);
    reader.setTrackObserver(&observer);
    ASSERT_TRUE(reader.start());
    const auto pulled = pullAll(reader, 10000);
    reader.stop();
    EXPECT_EQ(observer.list(), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_NEAR(totalSeconds(pulled), 0.8, 0.05);
}

struct DeadListCase {
    const char* name;
    int loops;
    bool emptyAudio;  // files that open but hold no samples, instead of missing files
};

void PrintTo(const DeadListCase& c, std::ostream* out) {
    *out << c.name;
}

class PlaylistSourceDeadTest : public SourceTest, public ::testing::WithParamInterface<DeadListCase> {};

// A list in which nothing plays ends the reader without output, even with endless loops.
TEST_P(PlaylistSourceDeadTest, EndsWithoutOutput) {
    const DeadListCase c = GetParam();
    QStringList files;
    for (const char* name : {"x.wav", "y.wav"}) {
        if (c.emptyAudio) {
            ASSERT_TRUE(writeWav(file(name), {}, 8000, 1));
        }
        files << file(name);
    }
    PlaylistSource reader;
    reader.setFiles(files);
    reader.setCodec(0);
    reader.setLoops(c.loops);
    ASSERT_TRUE(reader.start());
    const auto pulled = pullAll(reader, 10000);
    EXPECT_TRUE(reader.isFinished());
    reader.stop();
    EXPECT_TRUE(pulled.empty());
}

INSTANTIATE_TEST_SUITE_P(Lists, PlaylistSourceDeadTest,
                         ::testing::Values(DeadListCase{"MissingOnce", 0, false},
                                           DeadListCase{"MissingForever", -1, false},
                                           DeadListCase{"SilentForever", -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty list starts and finishes at once.
TEST_F(SourceTest, EmptyPlaylistFinishesAtOnce) {
    PlaylistSource reader;
    reader.setCodec(0);
    ASSERT_TRUE(reader.start());
    EXPECT_TRUE(waitUntil([&] { return reader.isFinished(); }, 5000));
    EXPECT_EQ(reader.readPacket(), nullptr);
}

// playFrom drops what is queued and goes on with the chosen file; an index outside the list changes
// nothing.
TEST_F(SourceTest, PlayFromJumpsToTheChosenFile) {
    FilesObserver observer;
    PlaylistSource reader;
    reader.setFiles({tone("a.wav", 500, 3.0), tone("b.wav", 1000, 0.4), tone("c.wav", 1500, 0.4)});
    reader.setCodec(0);
    reader.setTrackObserver(&observer);
    ASSERT_TRUE(reader.start());
    size_t jumpedAt = 0;
    const auto pulled = pullAll(reader, 10000, [&](size_t count) {
        if (count == 10) {
            EXPECT_FALSE(reader.playFrom(3));
            EXPECT_FALSE(reader.playFrom(-1));
            EXPECT_EQ(reader.currentIndex(), 0);
        }
        if (count == 15) {
            EXPECT_TRUE(reader.playFrom(2));
            EXPECT_EQ(reader.currentIndex(), 2);
            jumpedAt = count;
        }
    });
    reader.stop();
    ASSERT_EQ(jumpedAt, 15u);
    EXPECT_EQ(observer.list(), (std::vector<int>{0, 2}));
    expectToneAt(decodePcmu(pulled, 0, jumpedAt), 0.0, 0.3, 500);
    const DecodedAudio after = decodePcmu(pulled, jumpedAt);
    EXPECT_NEAR(after.seconds(), 0.4, 0.05);  // c only: nothing of a was left queued
    expectToneAt(after, 0.0, 0.35, 1500);
    EXPECT_FALSE(reader.playFrom(0)) << "a finished reader cannot jump";
}

// A damaged MP3 in the middle of a playlist neither stops the list nor silences its neighbours.
TEST_F(SourceTest, DamagedMp3InThePlaylistIsSurvived) {
    QAM_REQUIRE_TOOL("sox");
    ASSERT_TRUE(soxTone(file("b.mp3"), {1000, 1.0, 44100, 2, 0.5}));
    QFile mp3(file("b.mp3"));
    ASSERT_TRUE(mp3.open(QIODevice::ReadWrite));
    QByteArray bytes = mp3.readAll();
    for (int i = bytes.size() / 3; i < bytes.size() / 2; ++i) {
        bytes[i] = static_cast<char>((i * 131) & 0xFF);
    }
    mp3.seek(0);
    mp3.write(bytes);
    mp3.close();
    ASSERT_TRUE(writeFile(file("noise.mp3"), QByteArray(5000, '\xFF') + QByteArray(3000, '\x13')));

    FilesObserver observer;
    PlaylistSource reader;
    reader.setFiles({tone("a.wav", 500, 0.4), file("noise.mp3"), file("b.mp3"), tone("c.wav", 1500, 0.4)});
    reader.setCodec(0);
    reader.setTrackObserver(&observer);
    ASSERT_TRUE(reader.start());
    const auto pulled = pullAll(reader, 15000);
    EXPECT_TRUE(reader.isFinished());
    reader.stop();
    const DecodedAudio audio = decodePcmu(pulled);
    expectToneAt(audio, 0.05, 0.3, 500);
    expectToneAt(audio, audio.seconds() - 0.35, 0.3, 1500);
    // Some of the damaged file (its intact start) was heard between them.
    EXPECT_GT(audio.seconds(), 0.8 + 0.2);
}

// An announcement speaks its text once, paced in real time, and finishes; a voice that is not
// installed finishes at once as failed, with nothing sent.
TEST(AnnouncementSourceTest, SpeaksTheTextOnceOrFailsClearly) {
    const struct {
        const char* voice;
        const char* text;
        bool spoken;
    } cases[] = {
        {"en", "Attention please. The library closes in ten minutes.", true},
        {"", "Attention please. The library closes in ten minutes.", true},  // the default voice
        {"zh", "请注意，图书馆十分钟后关闭。", true},
        {"xx-none", "Attention please.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.voice);
        AnnouncementSource source(QString::fromUtf8(c.text), QString::fromLatin1(c.voice));
        source.setCodec(0);
        ASSERT_TRUE(source.start());
        const std::vector<Pulled> pulled = pullAll(source, 20000);
        EXPECT_TRUE(source.isFinished());
        EXPECT_EQ(source.hasFailed(), !c.spoken);
        if (!c.spoken) {
            EXPECT_TRUE(pulled.empty());
            continue;
        }
        ASSERT_GT(pulled.size(), 50u);
        const double seconds = totalSeconds(pulled);
        EXPECT_GT(seconds, 1.5);
        EXPECT_LT(seconds, 10.0);
        // Paced: the last payload leaves about when the ones before it have played.
        EXPECT_NEAR((pulled.back().atUs - pulled.front().atUs) / 1e6, seconds - pulled.back().duration, 0.3);
        const DecodedAudio audio = decodePcmu(pulled);
        EXPECT_GT(voicedShare(audio.samples, audio.sampleRate), 0.3);
        source.stop();
    }
}
