// Spoken announcements with the real espeak-ng: English and Chinese speech measured as speech
// (voiced, in the speech band, as long as the text), the clear refusals, user text kept away from
// the engine's markup and embedded commands, use from several threads, the engine's own messages in
// our log rather than on the terminal, and the payloads of zone codecs decoded back.

#include <gmock/gmock.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "AudioTestSupport.h"
#include "TestSupport.h"
#include "core/RDLog.h"
#include "media/SpeechSynthesizer.h"
#include "media/ZoneCodec.h"

using namespace qamtest;
using Error = SpeechSynthesizer::Error;

namespace {

const QString kEnglish = QStringLiteral("Attention please. The school office will close in ten minutes.");
const QString kChinese = QStringLiteral("请注意，学校办公室将在十分钟后关闭。");

std::vector<float> toFloat(const std::vector<int16_t>& samples) {
    std::vector<float> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [](int16_t s) { return s / 32768.0f; });
    return out;
}

// Share of the energy between 100 Hz and 4 kHz (a single-pole high-pass, then low-pass, both ways).
double speechBandShare(const std::vector<float>& x, int rate) {
    const double hp = std::exp(-2 * M_PI * 100.0 / rate);
    const double lp = std::exp(-2 * M_PI * 4000.0 / rate);
    double total = 0, band = 0, prevIn = 0, high = 0, low = 0;
    for (float v : x) {
        high = hp * (high + v - prevIn);
        prevIn = v;
        low = (1 - lp) * high + lp * low;
        total += static_cast<double>(v) * v;
        band += low * low;
    }
    return total > 0 ? band / total : 0.0;
}

// RMS of successive 20 ms windows.
std::vector<float> envelope(const std::vector<float>& x, int rate) {
    const int window = rate / 50;
    std::vector<float> out;
    for (size_t start = 0; start + window <= x.size(); start += static_cast<size_t>(window)) {
        out.push_back(
            static_cast<float>(rms(std::vector<float>(x.begin() + start, x.begin() + start + window))));
    }
    return out;
}

// Longest run of near silence, in seconds.
double longestSilence(const std::vector<float>& x, int rate) {
    int run = 0, longest = 0;
    for (float v : envelope(x, rate)) {
        run = v < 0.003f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest * 0.02;
}

std::vector<int16_t> speak(const QString& text, const QString& voice) {
    std::vector<int16_t> samples;
    const SpeechSynthesizer::Result result = SpeechSynthesizer::synthesize(text, voice, &samples);
    EXPECT_TRUE(result.ok()) << result.message.toStdString();
    return samples;
}

}  // namespace

TEST(SpeechSynthesizerTest, EnglishAndChineseTextBecomeVoicedSpeechOfAPlausibleLength) {
    struct Case {
        QString voice;
        QString text;
        double minSeconds, maxSeconds;  // from the text: 8-25 letters a second, 1.5-6 Chinese characters
    };
    const std::vector<Case> cases = {
        {QStringLiteral("en"), kEnglish, 62 / 25.0, 62 / 8.0},
        {QString(), kEnglish, 62 / 25.0, 62 / 8.0},  // the default voice
        {QStringLiteral("zh"), kChinese, 16 / 6.0, 16 / 1.5},
        {QStringLiteral("cmn"), kChinese, 16 / 6.0, 16 / 1.5},
    };
    const int rate = SpeechSynthesizer::sampleRate();
    ASSERT_EQ(rate, 22050);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voice.toStdString());
        const std::vector<float> x = toFloat(speak(c.text, c.voice));
        const double seconds = static_cast<double>(x.size()) / rate;
        EXPECT_GE(seconds, c.minSeconds);
        EXPECT_LE(seconds, c.maxSeconds);
        EXPECT_GT(voicedShare(x, rate), 0.3);
        EXPECT_GT(speechBandShare(x, rate), 0.7);
        EXPECT_GT(rms(x), 0.03);
        EXPECT_LT(longestSilence(x, rate), 1.0);
    }
}

TEST(SpeechSynthesizerTest, VoiceNamesResolveToInstalledVoicesOnly) {
    struct Case {
        const char* name;
        const char* identifier;  // empty: unknown
    };
    const std::vector<Case> cases = {
        {"", "gmw/en"},
        {"en", "gmw/en"},
        {" EN ", "gmw/en"},
        {"en_US", "gmw/en-US"},
        {"en-us", "gmw/en-US"},
        {"zh", "sit/cmn"},
        {"cmn", "sit/cmn"},
        {"yue", "sit/yue"},
        {"gmw/en-US", "gmw/en-US"},
        {"xx", ""},
        {"../../../etc/passwd", ""},
        {"en;rm -rf /", ""},
        {"English (Great Britain)", ""},
        {"mb/mb-en1", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SpeechSynthesizer::resolveVoice(QString::fromUtf8(c.name)), QString::fromUtf8(c.identifier))
            << c.name;
    }
    EXPECT_EQ(SpeechSynthesizer::resolveVoice(QString(100, QLatin1Char('e'))), QString());
    const QStringList languages = SpeechSynthesizer::languages();
    EXPECT_TRUE(languages.contains(QStringLiteral("en")));
    EXPECT_TRUE(languages.contains(QStringLiteral("zh")));
}

TEST(SpeechSynthesizerTest, EmptyTooLongAndUnknownVoiceAreClearErrors) {
    struct Case {
        QString text;
        QString voice;
        Error error;
        const char* message;
    };
    const std::vector<Case> cases = {
        {QString(), QStringLiteral("en"), Error::EmptyText, "The text to speak is empty."},
        {QStringLiteral(" \n\t "), QStringLiteral("en"), Error::EmptyText, "The text to speak is empty."},
        {QStringLiteral("\x01\x02\x1b"), QStringLiteral("en"), Error::EmptyText,
         "The text to speak is empty."},
        {QString(2001, QLatin1Char('a')), QStringLiteral("en"), Error::TextTooLong,
         "The text is 2001 characters long; at most 2000 can be spoken at once."},
        {QStringLiteral("hello"), QStringLiteral("klingon"), Error::UnknownVoice,
         "Unknown voice \"klingon\"; use a language such as en or zh."},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> samples;
        const SpeechSynthesizer::Result result = SpeechSynthesizer::synthesize(c.text, c.voice, &samples);
        EXPECT_EQ(result.error, c.error) << c.message;
        EXPECT_EQ(result.message.toStdString(), c.message);
        EXPECT_TRUE(samples.empty());
    }
    // The limit counts characters, not bytes or UTF-16 units: 2000 of them are taken (and the sink's
    // refusal stops the synthesis at its first piece).
    for (const QString& longest : {QString(2000, QLatin1Char('a')), QString(2000, QChar(0x4F60)),
                                   QString::fromUtf8("\xF0\x9F\x98\x80").repeated(2000)}) {
        int pieces = 0;
        const SpeechSynthesizer::Result result =
            SpeechSynthesizer::synthesize(longest, QStringLiteral("en"), [&pieces](const int16_t*, int) {
                ++pieces;
                return false;
            });
        EXPECT_EQ(result.error, Error::Cancelled) << result.message.toStdString();
        EXPECT_EQ(pieces, 1);
    }
}

TEST(SpeechSynthesizerTest, UserTextIsSpokenAsPlainTextWithoutCommandsOrMarkup) {
    // A control character starts one of the engine's embedded commands (here: speak at 80 words a
    // minute); it is spoken as the space it becomes.
    // (The engine's output varies a little from call to call, so lengths are compared; the command
    // would have made it more than half as long again.)
    const std::vector<int16_t> withCommand = speak(QStringLiteral("one two three \x01"
                                                                  "80S four five six"),
                                                   QStringLiteral("en"));
    const std::vector<int16_t> plain =
        speak(QStringLiteral("one two three  80S four five six"), QStringLiteral("en"));
    EXPECT_NEAR(static_cast<double>(withCommand.size()) / plain.size(), 1.0, 0.03);
    // SSML is not interpreted: no four-second pause, the markup is read out.
    const int rate = SpeechSynthesizer::sampleRate();
    const std::vector<float> markup =
        toFloat(speak(QStringLiteral("hello <break time=\"4s\"/> world"), QStringLiteral("en")));
    EXPECT_LT(longestSilence(markup, rate), 1.0);
    EXPECT_GT(voicedShare(markup, rate), 0.3);
}

// Each thread's speech is its own text in its own voice: as long as it is alone (within 3 %; the
// engine's output varies a little from call to call, so it is not compared sample by sample) and
// voiced.
TEST(SpeechSynthesizerTest, SeveralThreadsGetTheSameSpeechAsOneAfterAnother) {
    const std::vector<std::pair<QString, QString>> jobs = {
        {kEnglish, QStringLiteral("en")},
        {kChinese, QStringLiteral("zh")},
        {QStringLiteral("Fire drill at noon."), QStringLiteral("en-us")}};
    std::vector<std::vector<int16_t>> alone;
    for (const auto& [text, voice] : jobs) {
        alone.push_back(speak(text, voice));
    }
    std::vector<std::vector<int16_t>> together(jobs.size() * 3);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < together.size(); ++i) {
        threads.emplace_back([&, i] {
            const auto& [text, voice] = jobs[i % jobs.size()];
            SpeechSynthesizer::synthesize(text, voice, &together[i]);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const int rate = SpeechSynthesizer::sampleRate();
    for (size_t i = 0; i < together.size(); ++i) {
        const std::vector<int16_t>& reference = alone[i % jobs.size()];
        ASSERT_FALSE(together[i].empty()) << "job " << i;
        EXPECT_NEAR(static_cast<double>(together[i].size()) / reference.size(), 1.0, 0.03) << "job " << i;
        EXPECT_GT(voicedShare(toFloat(together[i]), rate), 0.3) << "job " << i;
    }
}

TEST(SpeechSynthesizerTest, PayloadsOfEachZoneCodecDecodeToTheSameEnvelope) {
    const int rate = SpeechSynthesizer::sampleRate();
    const std::vector<float> speech = toFloat(speak(kEnglish, QStringLiteral("en")));
    const std::vector<float> reference = envelope(speech, rate);
    for (int codec : {ZoneCodec::PCMU, ZoneCodec::PCMA, ZoneCodec::G722, ZoneCodec::MPA}) {
        SCOPED_TRACE(codec);
        std::deque<EncodedPayload> payloads;
        const SpeechSynthesizer::Result result =
            SpeechSynthesizer::synthesizePayloads(kEnglish, QStringLiteral("en"), codec, &payloads);
        ASSERT_TRUE(result.ok()) << result.message.toStdString();
        PayloadDecoder decoder(codec);
        ASSERT_TRUE(decoder.ok());
        double seconds = 0;
        for (const EncodedPayload& p : payloads) {
            QByteArray bytes(reinterpret_cast<const char*>(p.bytes.data()),
                             static_cast<qsizetype>(p.bytes.size()));
            if (codec == ZoneCodec::MPA) {
                bytes.prepend(QByteArray(4, '\0'));  // as the zone sends it
            } else {
                EXPECT_NEAR(p.seconds, 0.02, 1e-9);
            }
            ASSERT_TRUE(decoder.decode(bytes));
            seconds += p.seconds;
        }
        EXPECT_NEAR(seconds, speech.size() / static_cast<double>(rate), 0.06);
        const DecodedAudio& out = decoder.audio();
        EXPECT_GT(maxCorrelation(envelope(out.samples, out.sampleRate), reference, 5), 0.97);
        // MP3 zones are stereo: the mono speech goes to both channels 3 dB down.
        const double expectedRms = rms(speech) * (codec == ZoneCodec::MPA ? std::sqrt(0.5) : 1.0);
        EXPECT_NEAR(rms(out.samples), expectedRms, 0.15 * expectedRms);
    }
    std::deque<EncodedPayload> none;
    EXPECT_EQ(SpeechSynthesizer::synthesizePayloads(kEnglish, QStringLiteral("en"), 99, &none).error,
              Error::Failed);
    EXPECT_TRUE(none.empty());
}

namespace {

// Runs in a child process of its own (the engine is initialised once per process): speaks with a
// data folder prepared by the test and exits 0 when the result and the log are as expected.
[[noreturn]] void speakWithData(const QString& dataFolder, Error expected, const char* message,
                                const char* logged) {
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath(QStringLiteral("run.log"));
    openLogFile(logPath);
    SpeechSynthesizer::setDataPath(dataFolder);
    std::vector<int16_t> samples;
    const SpeechSynthesizer::Result result =
        SpeechSynthesizer::synthesize(QStringLiteral("Hello"), QStringLiteral("en"), &samples);
    closeLogFile();
    const QString log = readText(logPath);
    if (result.error != expected || !result.message.contains(QString::fromUtf8(message))) {
        std::fprintf(stderr, "CHILD: result %d: %s\n", static_cast<int>(result.error),
                     qPrintable(result.message));
        std::_Exit(1);
    }
    if (!log.contains(QString::fromUtf8(logged))) {
        std::fprintf(stderr, "CHILD: log lacks the line:\n%s\n", qPrintable(log));
        std::_Exit(2);
    }
    std::fprintf(stderr, "CHILD: as expected\n");
    std::_Exit(0);
}

}  // namespace

TEST(SpeechSynthesizerDeathTest, TheEnginesOwnMessagesGoToOurLogNotTheTerminal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString installed = QStringLiteral("/usr/lib/x86_64-linux-gnu/espeak-ng-data");
    if (!QFileInfo::exists(installed)) {
        if (isCI()) {
            FAIL() << "espeak-ng-data is not installed";
        }
        GTEST_SKIP() << "espeak-ng-data is not installed";
    }
    // A copy of the data whose English dictionary is empty: the engine complains on its stderr when
    // the voice loads, and would then speak nothing.
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("espeak-ng-data"));
    ASSERT_TRUE(QDir().mkpath(data));
    for (const QString& entry : QDir(installed).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry != QLatin1String("en_dict")) {
            ASSERT_TRUE(QFile::link(installed + QLatin1Char('/') + entry, data + QLatin1Char('/') + entry));
        }
    }
    ASSERT_TRUE(writeFile(data + QStringLiteral("/en_dict"), QByteArray()));
    EXPECT_EXIT(speakWithData(dir.path(), Error::VoiceFailed,
                              "The voice \"en\" cannot be loaded: Can't read dictionary file",
                              "espeak-ng: Can't read dictionary file"),
                ::testing::ExitedWithCode(0),
                ::testing::AllOf(::testing::HasSubstr("CHILD: as expected"),
                                 ::testing::Not(::testing::HasSubstr("Can't read dictionary file"))));
    // No data at all: the engine cannot start, and says so through us.
    QTemporaryDir empty;
    EXPECT_EXIT(speakWithData(empty.path(), Error::EngineUnavailable,
                              "Speech synthesis is not available: ", "speech synthesis cannot start"),
                ::testing::ExitedWithCode(0), ::testing::HasSubstr("CHILD: as expected"));
}
