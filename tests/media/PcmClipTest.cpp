// Sound files read whole into a clip at the rate and channel count a chime needs: the tone and the
// length survive the conversion from any format sox writes; files that are not short sound are refused.

#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "AudioTestSupport.h"
#include "TestSupport.h"
#include "media/PcmClip.h"

using namespace qamtest;

namespace {

std::vector<float> mono(const PcmClip& clip) {
    std::vector<float> samples;
    for (int64_t i = 0; i < clip.frames(); ++i) {
        samples.push_back(clip.samples[static_cast<size_t>(i * clip.channels)] / 32768.0f);
    }
    return samples;
}

}  // namespace

TEST(PcmClipTest, DecodesToTheAskedRateAndChannels) {
    QAM_REQUIRE_TOOL("sox");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* file;
        Tone tone;
        int rate;
        int channels;
    };
    const Case cases[] = {
        {"a.wav", {700, 1.5, 8000, 1, 0.5}, 48000, 1},
        {"b.mp3", {1200, 2.0, 44100, 2, 0.5}, 22050, 1},
        {"c.ogg", {500, 1.0, 16000, 1, 0.5}, 16000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(c.file);
        ASSERT_TRUE(soxTone(path, c.tone));
        PcmClip clip;
        QString error;
        ASSERT_TRUE(PcmClip::decodeFile(path, c.rate, c.channels, &clip, &error)) << qPrintable(error);
        EXPECT_EQ(clip.sampleRate, c.rate);
        EXPECT_EQ(clip.channels, c.channels);
        EXPECT_NEAR(clip.durationMs(), c.tone.seconds * 1000, 80);  // MP3 adds its encoder's padding
        EXPECT_NEAR(dominantFrequency(mono(clip), clip.sampleRate), c.tone.frequency, 5);
        if (c.channels <= c.tone.channels) {
            EXPECT_NEAR(rms(mono(clip)), 0.5 / std::sqrt(2.0), 0.05);
        } else {
            EXPECT_GT(rms(mono(clip)), 0.2);  // spread over both channels, a little softer
            for (int64_t i = 0; i < clip.frames(); i += 97) {
                ASSERT_EQ(clip.samples[i * 2], clip.samples[i * 2 + 1]) << "at frame " << i;
            }
        }
    }
}

TEST(PcmClipTest, RefusesWhatIsNotAShortSound) {
    QAM_REQUIRE_TOOL("sox");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeFile(dir.filePath("text.wav"), "not a sound at all"));
    ASSERT_TRUE(soxTone(dir.filePath("long.wav"), {440, PcmClip::kMaxSeconds + 2.0, 8000, 1, 0.5}));
    // A list naming a short sound beside it: FFmpeg would open the other file for it.
    ASSERT_TRUE(soxTone(dir.filePath("short.wav"), {440, 0.5, 8000, 1, 0.5}));
    ASSERT_TRUE(writeFile(dir.filePath("list.wav"), "ffconcat version 1.0\nfile short.wav\n"));
    struct Case {
        QString path;
        const char* why;
    };
    const Case cases[] = {
        {dir.filePath("text.wav"), "not a sound file"},
        {dir.filePath("missing.wav"), "not a sound file"},
        {dir.filePath("long.wav"), "longer than"},
        {dir.filePath("list.wav"), "not a sound file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        PcmClip clip;
        clip.sampleRate = 1;  // untouched on failure
        QString error;
        EXPECT_FALSE(PcmClip::decodeFile(c.path, 16000, 1, &clip, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.why))) << qPrintable(error);
        EXPECT_EQ(clip.sampleRate, 1);
    }
}
