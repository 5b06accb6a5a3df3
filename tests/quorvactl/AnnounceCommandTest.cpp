// "quorvactl announce" against a running "quorvactl serve" in a network namespace of its own: the
// speech is heard on the zone's group above its programme (voiced, changing sound where the
// programme's tone was), the programme comes back after it, and refusals exit non-zero with a reason.

#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <set>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"

using namespace qamtest;

namespace {

constexpr double kProgrammeHz = 400;
constexpr double kWindowSeconds = 0.1;

struct Result {
    int status = -1;
    QString out;
    QString err;
};

// What the group carried between two moments, in windows of kWindowSeconds.
struct Windows {
    int withoutProgramme = 0;  // the programme's tone is gone
    int voiced = 0;            // ...and there is sound
    std::set<int> pitches;     // dominant frequencies of the voiced windows, in 50 Hz steps
};

Windows analyse(const std::vector<ReceivedRtp>& packets, int64_t fromUs, int64_t toUs) {
    PayloadDecoder decoder(0);
    for (const ReceivedRtp& packet : packets) {
        if (packet.arrivalUs >= fromUs && packet.arrivalUs <= toUs) {
            decoder.decode(packet.payload);
        }
    }
    const DecodedAudio& audio = decoder.audio();
    Windows windows;
    for (double at = 0; at + kWindowSeconds <= audio.seconds(); at += kWindowSeconds) {
        const std::vector<float> window = audio.slice(at, kWindowSeconds);
        if (toneAmplitude(window, audio.sampleRate, kProgrammeHz) > 0.1) {
            continue;
        }
        ++windows.withoutProgramme;
        if (rms(window) > 0.01) {
            ++windows.voiced;
            windows.pitches.insert(
                static_cast<int>(dominantFrequency(window, audio.sampleRate, 80, 3500) / 50));
        }
    }
    return windows;
}

class AnnounceCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(netns.ok());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUORVA_DATA_DIR", dir.filePath("data"));
        ASSERT_TRUE(receiver.start(kPort, kGroup, "lo", netns.name())) << qPrintable(receiver.error());
        const QString programme = dir.filePath("programme.wav");
        ASSERT_TRUE(writeToneWav(programme, {kProgrammeHz, 5.0, 8000, 1, 0.5}));
        const Result added = quorvactl({"zone", "add", "--name", "Hall", "--address",
                                        QStringLiteral("%1:%2").arg(kGroup).arg(kPort), "--codec", "pcmu",
                                        "--source", "playlist", "--file", programme, "--files-loops", "-1",
                                        "--talk-chime", "Ding Dong.mp3"});
        ASSERT_EQ(added.status, 0) << qPrintable(added.err);
        zone = added.out.mid(11).trimmed().toInt();
        serve.setEnvironment(environment);
        ASSERT_TRUE(serve.start(binDir() + "/quorvactl", {"serve"}, netns.name()));
        ASSERT_TRUE(serve.waitForLine("serving ", 15000)) << qPrintable(serve.output() + serve.errors());
        ASSERT_EQ(quorvactl({"zone", "start", QString::number(zone)}).status, 0);
        ASSERT_TRUE(waitForProgramme(5000));
    }
    Result quorvactl(const QStringList& arguments) {
        ChildProcess process;
        process.setEnvironment(environment);
        EXPECT_TRUE(process.start(binDir() + "/quorvactl", arguments, netns.name()));
        Result result;
        result.status = process.waitForExit(60000);
        result.out = process.output();
        result.err = process.errors();
        return result;
    }
    bool waitForProgramme(int timeoutMs) {
        return waitUntil(
            [&] {
                const int64_t from = RtpTestReceiver::nowUs() - 500000;
                PayloadDecoder decoder(0);
                for (const ReceivedRtp& packet : receiver.packets()) {
                    if (packet.arrivalUs >= from) {
                        decoder.decode(packet.payload);
                    }
                }
                const DecodedAudio& audio = decoder.audio();
                return audio.seconds() > 0.4 &&
                       std::abs(dominantFrequency(audio.samples, audio.sampleRate) - kProgrammeHz) < 10;
            },
            timeoutMs);
    }

    static constexpr const char* kGroup = "239.255.42.30";
    static constexpr int kPort = 16230;
    QTemporaryDir dir;
    LoopbackNamespace netns;
    QProcessEnvironment environment;
    RtpTestReceiver receiver;
    ChildProcess serve;
    int zone = -1;
};

}  // namespace

// The command returns once the speech has played: meanwhile the group carried voiced sound of
// changing pitch in place of the programme's tone, about as long as the service said; then the
// programme again.
TEST_F(AnnounceCommandTest, SpeechOnTheGroupThenTheProgramme) {
    struct Case {
        const char* name;
        QStringList options;
        QString text;
        bool chime;
    };
    const Case cases[] = {
        {"English",
         {"--voice", "en"},
         QStringLiteral("Attention please. The library closes in ten minutes. Thank you."),
         false},
        {"Chinese", {"--voice", "zh"}, QStringLiteral("请注意，图书馆十分钟后关闭。谢谢。"), false},
        {"a named chime first", {"--chime=Chime.mp3"}, QStringLiteral("Doors closing."), true},
        {"the zone's own chime first", {"--chime"}, QStringLiteral("Doors closing."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t begun = RtpTestReceiver::nowUs();
        const Result r = quorvactl(QStringList{"announce", "--zone", QString::number(zone)} + c.options +
                                   QStringList{c.text});
        const int64_t returned = RtpTestReceiver::nowUs();
        ASSERT_EQ(r.status, 0) << qPrintable(r.out + r.err + serve.errors());
        const QRegularExpressionMatch started =
            QRegularExpression(
                QStringLiteral("announcement (\\d+) on zones %1: ([0-9.]+) s( \\(chime [0-9.]+ s\\))?\\n")
                    .arg(zone))
                .match(r.out);
        ASSERT_TRUE(started.hasMatch()) << qPrintable(r.out);
        EXPECT_TRUE(r.out.contains(QStringLiteral("announcement %1 played").arg(started.captured(1))))
            << qPrintable(r.out);
        const double seconds = started.captured(2).toDouble();
        EXPECT_EQ(!started.captured(3).isEmpty(), c.chime) << qPrintable(r.out);
        EXPECT_GT(seconds, 1.5) << "too short for the text";

        const Windows heard = analyse(receiver.packets(), begun, returned);
        EXPECT_NEAR(heard.withoutProgramme * kWindowSeconds, seconds, 0.3 * seconds + 0.3)
            << "the programme was held for about the speech's length";
        EXPECT_GT(heard.voiced, heard.withoutProgramme / 3) << "mostly silence, not speech";
        EXPECT_GE(heard.pitches.size(), 4u) << "one steady sound, not speech";
        EXPECT_TRUE(waitForProgramme(3000)) << "the programme did not come back";
        const int64_t after = RtpTestReceiver::nowUs();
        EXPECT_LT(after - returned, 2000000);
    }
}

// Refusals say why and exit non-zero; a zone that carries an announcement refuses another one.
TEST_F(AnnounceCommandTest, RefusalsSayWhy) {
    const QString id = QString::number(zone);
    const QString longText =
        QStringLiteral("This announcement is long enough to keep the zone busy. ").repeated(4);
    struct Case {
        const char* name;
        QStringList arguments;
        int status;
        const char* why;
        bool whileBusy;  // asked while the zone carries another announcement (checked before speech)
    };
    const Case cases[] = {
        {"unknown voice", {"--zone", id, "--voice", "xx-nowhere", "Hello"}, 1, "Unknown voice", false},
        {"unknown zone", {"--zone", "9999", "Hello"}, 1, "do not exist", false},
        {"empty text", {"--zone", id, "   "}, 1, "text", false},
        {"unknown chime", {"--zone", id, "--chime=nothing.mp3", "Hello"}, 1, "no such bell sound", false},
        {"no zone", {"Hello"}, 2, "usage", false},
        {"bad zone id", {"--zone", "hall", "Hello"}, 2, "not a zone id", false},
        {"busy zone", {"--zone", id, "Hello"}, 1, "already talking", true},
        {"busy zone, unknown voice",
         {"--zone", id, "--voice", "xx-nowhere", "Hello"},
         1,
         "already talking",
         true},
        {"unknown zone while another is busy", {"--zone", "9999", "Hello"}, 1, "do not exist", true},
    };
    for (const bool busy : {false, true}) {
        if (busy) {
            const Result first = quorvactl({"announce", "--zone", id, "--no-wait", longText});
            ASSERT_EQ(first.status, 0) << qPrintable(first.err);
        }
        for (const Case& c : cases) {
            if (c.whileBusy != busy) {
                continue;
            }
            SCOPED_TRACE(c.name);
            const Result r = quorvactl(QStringList{"announce"} + c.arguments);
            EXPECT_EQ(r.status, c.status) << qPrintable(r.out + r.err);
            EXPECT_TRUE(r.err.contains(QLatin1String(c.why), Qt::CaseInsensitive)) << qPrintable(r.err);
        }
    }
}
