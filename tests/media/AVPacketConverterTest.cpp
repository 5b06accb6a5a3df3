// AVPacketConverter with real files: every zone codec, pass-through, odd sources, damaged input.

extern "C" {
#include <libavformat/avformat.h>
}

#include <QTemporaryDir>
#include <cmath>
#include <functional>

#include "AudioTestSupport.h"
#include "TestSupport.h"
#include "media/AVPacketConverter.h"

using namespace qamtest;

namespace {

struct Payload {
    QByteArray bytes;
    double seconds = 0;
    AudioLevel level;
};

struct Conversion {
    bool opened = false;
    bool converting = false;
    std::vector<QByteArray> inputs;  // demuxed packets of the audio stream
    std::vector<Payload> payloads;
    double seconds() const {
        double sum = 0;
        for (const auto& p : payloads) {
            sum += p.seconds;
        }
        return sum;
    }
    QByteArray joined() const {
        QByteArray all;
        for (const auto& p : payloads) {
            all += p.bytes;
        }
        return all;
    }
};

void drain(AVPacketConverter& converter, Conversion& result) {
    AudioLevel level;
    while (AVPacket* packet = converter.pop(&level)) {
        result.payloads.push_back({QByteArray(reinterpret_cast<const char*>(packet->data), packet->size),
                                   AVPacketConverter::packetSeconds(packet), level});
        av_packet_free(&packet);
    }
}

// Demuxes path and runs its first audio stream through a converter for codec; tamper, when given,
// changes each demuxed packet first (a damaged file).
Conversion convertFile(const QString& path, int codec,
                       const std::function<void(AVPacket*, int)>& tamper = {}) {
    Conversion result;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        return result;
    }
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                           : -1;
    AVCodecParameters* output = AVPacketConverter::createOutputParameters(codec);
    AVPacketConverter converter;
    if (stream >= 0 && converter.open(format->streams[stream]->codecpar, output)) {
        result.opened = true;
        result.converting = converter.isConverting();
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream) {
                packet->time_base = format->streams[stream]->time_base;
                if (tamper) {
                    tamper(packet, static_cast<int>(result.inputs.size()));
                }
                result.inputs.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
                converter.push(packet);
                drain(converter, result);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        converter.flush();
        drain(converter, result);
    }
    avcodec_parameters_free(&output);
    avformat_close_input(&format);
    return result;
}

DecodedAudio decodePayloads(const Conversion& conversion, int payloadType) {
    PayloadDecoder decoder(payloadType);
    for (const auto& payload : conversion.payloads) {
        // The converter gives bare MP3 frames; the decoder expects the RTP form with its 4-byte header.
        decoder.decode(payloadType == 14 ? QByteArray(4, '\0') + payload.bytes : payload.bytes);
    }
    return decoder.audio();
}

void expectTone(const DecodedAudio& audio, double frequency, double amplitude) {
    ASSERT_GT(audio.seconds(), 0.4);
    const std::vector<float> middle = audio.slice(0.15, audio.seconds() - 0.3);
    EXPECT_NEAR(dominantFrequency(middle, audio.sampleRate), frequency, 3.0);
    EXPECT_NEAR(rms(middle), amplitude / std::sqrt(2.0), amplitude * 0.1);
}

class AVPacketConverterTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

}  // namespace

struct CodecCase {
    int codec;
    const char* name;
    int payloadBytes;  // 0: varies (MP3)
    double payloadSeconds;
};

void PrintTo(const CodecCase& c, std::ostream* out) {
    *out << c.name;
}

class ConverterCodecTest : public AVPacketConverterTest, public ::testing::WithParamInterface<CodecCase> {};

// A 48 kHz stereo source is re-encoded into the zone codec's payloads of fixed duration.
TEST_P(ConverterCodecTest, EncodesWholeFramesOfTheZoneCodec) {
    const CodecCase c = GetParam();
    ASSERT_TRUE(writeToneWav(file("source.wav"), {1000, 1.0, 48000, 2, 0.5}));
    const Conversion result = convertFile(file("source.wav"), c.codec);
    ASSERT_TRUE(result.opened);
    EXPECT_TRUE(result.converting);
    ASSERT_GT(result.payloads.size(), 10u);
    for (size_t i = 0; i < result.payloads.size(); ++i) {
        const Payload& p = result.payloads[i];
        EXPECT_NEAR(p.seconds, c.payloadSeconds, 1e-6) << "payload " << i;
        if (c.payloadBytes > 0) {
            EXPECT_EQ(p.bytes.size(), c.payloadBytes) << "payload " << i;
        } else {  // an MPEG audio frame: starts with the frame sync
            ASSERT_GE(p.bytes.size(), 4);
            EXPECT_EQ(static_cast<uint8_t>(p.bytes[0]), 0xFF) << "payload " << i;
            EXPECT_EQ(static_cast<uint8_t>(p.bytes[1]) & 0xE0, 0xE0) << "payload " << i;
        }
    }
    // All of the input is there (the last frame padded; MP3 adds its encoder delay).
    EXPECT_GE(result.seconds(), 1.0 - 1e-6);
    EXPECT_LE(result.seconds(), 1.0 + 3 * c.payloadSeconds);
    expectTone(decodePayloads(result, c.codec), 1000, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ConverterCodecTest,
                         ::testing::Values(CodecCase{0, "PCMU", 160, 0.02}, CodecCase{8, "PCMA", 160, 0.02},
                                           CodecCase{9, "G722", 160, 0.02},
                                           CodecCase{10, "L16stereo", 3528, 0.02},
                                           CodecCase{11, "L16mono", 1764, 0.02},
                                           CodecCase{14, "MP3", 0, 1152.0 / 44100.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PassCase {
    const char* name;
    const char* file;
    Tone tone;
    const char* soxOptions;  // nullptr: written by hand as 16-bit WAV
    int codec;
    bool expectConverting;
};

void PrintTo(const PassCase& c, std::ostream* out) {
    *out << c.name;
}

class ConverterPassThroughTest : public AVPacketConverterTest,
                                 public ::testing::WithParamInterface<PassCase> {};

// A source already in the zone format is not re-encoded: the bytes go out as they are.
TEST_P(ConverterPassThroughTest, KeepsBytesWhenTheFormatMatches) {
    const PassCase c = GetParam();
    if (c.soxOptions) {
        QAM_REQUIRE_TOOL("sox");
        ASSERT_TRUE(soxTone(file(c.file), c.tone, c.soxOptions));
    } else {
        ASSERT_TRUE(writeToneWav(file(c.file), c.tone));
    }
    const Conversion result = convertFile(file(c.file), c.codec);
    ASSERT_TRUE(result.opened);
    EXPECT_EQ(result.converting, c.expectConverting);
    if (c.expectConverting) {
        return;
    }
    if (QString(c.file).endsWith(".wav")) {
        const QByteArray data = wavData(file(c.file));
        ASSERT_FALSE(data.isEmpty());
        EXPECT_EQ(result.joined(), data);
        const int piece = c.codec == 10 ? 3528 : c.codec == 11 ? 1764 : 160;
        for (size_t i = 0; i + 1 < result.payloads.size(); ++i) {
            EXPECT_EQ(result.payloads[i].bytes.size(), piece) << "payload " << i;
            EXPECT_NEAR(result.payloads[i].seconds, 0.02, 1e-9);
        }
    } else {
        ASSERT_EQ(result.payloads.size(), result.inputs.size());
        for (size_t i = 0; i < result.inputs.size(); ++i) {
            EXPECT_EQ(result.payloads[i].bytes, result.inputs[i]) << "packet " << i;
            EXPECT_NEAR(result.payloads[i].seconds, 1152.0 / 44100.0, 1e-4);
        }
    }
    // MP3 files carry the encoder's delay and padding: up to two frames more.
    EXPECT_GE(result.seconds(), c.tone.seconds - 0.03);
    EXPECT_LE(result.seconds(), c.tone.seconds + 0.06);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ConverterPassThroughTest,
    ::testing::Values(PassCase{"MulawWav", "mulaw.wav", {800, 1.0, 8000, 1, 0.5}, "-e u-law", 0, false},
                      PassCase{"AlawWav", "alaw.wav", {800, 1.0, 8000, 1, 0.5}, "-e a-law", 8, false},
                      PassCase{"StereoWavAsL16", "l16.wav", {800, 1.0, 44100, 2, 0.5}, nullptr, 10, false},
                      PassCase{"StereoMp3", "stereo.mp3", {800, 1.0, 44100, 2, 0.5}, "", 14, false},
                      PassCase{"MonoMp3NeedsStereo", "mono.mp3", {800, 1.0, 44100, 1, 0.5}, "", 14, true},
                      PassCase{
                          "MulawWavToAlaw", "mulaw2.wav", {800, 1.0, 8000, 1, 0.5}, "-e u-law", 8, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct OddCase {
    const char* name;
    int sampleRate;
    int channels;
    int codec;
};

void PrintTo(const OddCase& c, std::ostream* out) {
    *out << c.name;
}

class ConverterOddSourceTest : public AVPacketConverterTest, public ::testing::WithParamInterface<OddCase> {};

// Unusual rates and channel counts are resampled and mixed down, not refused.
TEST_P(ConverterOddSourceTest, ResamplesAndMixesDown) {
    const OddCase c = GetParam();
    ASSERT_TRUE(writeToneWav(file("odd.wav"), {1000, 1.0, c.sampleRate, c.channels, 0.5}));
    const Conversion result = convertFile(file("odd.wav"), c.codec);
    ASSERT_TRUE(result.opened);
    ASSERT_FALSE(result.payloads.empty());
    if (c.codec == 0 || c.codec == 9) {
        for (size_t i = 0; i < result.payloads.size(); ++i) {
            EXPECT_EQ(result.payloads[i].bytes.size(), 160) << "payload " << i;
        }
    }
    EXPECT_NEAR(result.seconds(), 1.0, 0.08);
    // A down-mix of identical channels keeps the level.
    expectTone(decodePayloads(result, c.codec), 1000, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Sources, ConverterOddSourceTest,
                         ::testing::Values(OddCase{"Mono11025ToPcmu", 11025, 1, 0},
                                           OddCase{"SixChannels96kToPcmu", 96000, 6, 0},
                                           OddCase{"SixChannels96kToMp3", 96000, 6, 14},
                                           OddCase{"Mono8kToG722", 8000, 1, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MixCase {
    const char* name;
    const char* file;  // its extension chooses the format sox writes
    int codec;
};

void PrintTo(const MixCase& c, std::ostream* out) {
    *out << c.name;
}

class ConverterStereoMixTest : public AVPacketConverterTest, public ::testing::WithParamInterface<MixCase> {};

// Music in stereo reaches a mono zone at another rate as the mix of both channels, each at half its
// level: a 440 Hz tone on the left and a 1000 Hz tone on the right both come out at the same
// strength and at their own frequencies.
TEST_P(ConverterStereoMixTest, MixesBothChannelsAtHalfLevel) {
    const MixCase c = GetParam();
    QAM_REQUIRE_TOOL("sox");
    const QString path = file(c.file);
    ASSERT_EQ(sh(QStringLiteral("sox -n -r 44100 -c 2 '%1' synth 1.5 sine 440 sine 1000 vol 0.5").arg(path)), 0);
    const Conversion result = convertFile(path, c.codec);
    ASSERT_TRUE(result.opened);
    ASSERT_TRUE(result.converting);
    EXPECT_NEAR(result.seconds(), 1.5, 0.1);
    const DecodedAudio audio = decodePayloads(result, c.codec);
    ASSERT_GT(audio.seconds(), 1.0);
    const std::vector<float> middle = audio.slice(0.3, 0.8);
    EXPECT_NEAR(toneAmplitude(middle, audio.sampleRate, 440), 0.25, 0.03);
    EXPECT_NEAR(toneAmplitude(middle, audio.sampleRate, 1000), 0.25, 0.03);
    // Nothing else: a faulty filter or mix shows up as energy beside the two tones.
    EXPECT_NEAR(rms(middle), 0.25, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Sources, ConverterStereoMixTest,
                         ::testing::Values(MixCase{"Mp3ToPcmu", "mix.mp3", 0}, MixCase{"WavToPcma", "mix.wav", 8},
                                           MixCase{"Mp3ToG722", "mix2.mp3", 9}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stretch of garbage inside an MP3 loses that stretch only; the rest is still converted.
TEST_F(AVPacketConverterTest, DamagedMp3KeepsTheIntactParts) {
    QAM_REQUIRE_TOOL("sox");
    ASSERT_TRUE(soxTone(file("tone.mp3"), {1000, 3.0, 44100, 2, 0.5}));
    QFile mp3(file("tone.mp3"));
    ASSERT_TRUE(mp3.open(QIODevice::ReadWrite));
    QByteArray bytes = mp3.readAll();
    const int from = bytes.size() * 4 / 10;
    for (int i = from; i < from + bytes.size() / 10; ++i) {
        bytes[i] = static_cast<char>((i * 7919) & 0xFF);
    }
    mp3.seek(0);
    mp3.write(bytes);
    mp3.close();

    const Conversion result = convertFile(file("tone.mp3"), 0);
    ASSERT_TRUE(result.opened);
    EXPECT_GT(result.seconds(), 2.0);
    EXPECT_LT(result.seconds(), 3.1);
    const DecodedAudio audio = decodePayloads(result, 0);
    EXPECT_NEAR(dominantFrequency(audio.slice(0.2, 0.6), audio.sampleRate), 1000, 3.0);
    EXPECT_NEAR(dominantFrequency(audio.slice(audio.seconds() - 0.8, 0.6), audio.sampleRate), 1000, 3.0);
}

// Raw captured PCM (interleaved float) is converted like a demuxed stream.
TEST_F(AVPacketConverterTest, ConvertsRawPcmChunks) {
    AVCodecParameters* input = AVPacketConverter::createPcmParameters(PcmSampleFormat::F32, 48000, 2);
    AVCodecParameters* output = AVPacketConverter::createOutputParameters(0);
    AVPacketConverter converter;
    ASSERT_TRUE(converter.open(input, output));
    Conversion result;
    std::vector<float> chunk(480 * 2);  // 10 ms, as capture delivers it
    for (int block = 0; block < 100; ++block) {
        for (int i = 0; i < 480; ++i) {
            const float value = 0.5f * std::sin(2.0 * M_PI * 1000.0 * (block * 480 + i) / 48000.0);
            chunk[2 * i] = chunk[2 * i + 1] = value;
        }
        converter.pushPcm(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<int>(chunk.size() * 4));
        drain(converter, result);
    }
    avcodec_parameters_free(&input);
    avcodec_parameters_free(&output);
    ASSERT_GE(result.payloads.size(), 48u);
    for (const auto& payload : result.payloads) {
        EXPECT_EQ(payload.bytes.size(), 160);
    }
    expectTone(decodePayloads(result, 0), 1000, 0.5);
}

// Missing or impossible parameters fail the open and leave the converter closed.
TEST_F(AVPacketConverterTest, RefusesMissingOrUnknownFormats) {
    AVCodecParameters* pcm = AVPacketConverter::createPcmParameters(PcmSampleFormat::S16, 8000, 1);
    AVCodecParameters* unknown = AVPacketConverter::createOutputParameters(99);
    AVCodecParameters* pcmu = AVPacketConverter::createOutputParameters(0);
    AVPacketConverter converter;
    EXPECT_FALSE(converter.open(nullptr, pcmu));
    EXPECT_FALSE(converter.open(pcm, nullptr));
    EXPECT_FALSE(converter.open(pcm, unknown));
    // A rate no audio has (from a damaged WAV header; found by fuzzing: the resampler's set-up ran
    // for minutes) is refused, as are rates just outside the range converted.
    for (int rate : {369142852, AVPacketConverter::kMaxInputRate + 1, AVPacketConverter::kMinInputRate - 1}) {
        AVCodecParameters* odd = AVPacketConverter::createPcmParameters(PcmSampleFormat::S16, rate, 2);
        EXPECT_FALSE(converter.open(odd, pcmu)) << rate;
        avcodec_parameters_free(&odd);
    }
    EXPECT_FALSE(converter.isOpen());
    EXPECT_EQ(AVPacketConverter::createPcmParameters(PcmSampleFormat::S16, 0, 1), nullptr);
    EXPECT_EQ(AVPacketConverter::createPcmParameters(PcmSampleFormat::S16, 8000, 0), nullptr);
    converter.pushPcm(nullptr, 10);  // closed: ignored
    EXPECT_EQ(converter.pop(), nullptr);
    for (AVCodecParameters* p : {pcm, unknown, pcmu}) {
        avcodec_parameters_free(&p);
    }
}

// MP3 frames passed through take their duration from their own header, not from what the demuxer
// says: a damaged file that claims seconds (or nothing, or less than nothing) per frame must neither
// stall the zone's pacing nor make it rush.
TEST_F(AVPacketConverterTest, PassedThroughFramesKeepTheirTrueDuration) {
    QAM_REQUIRE_TOOL("sox");
    ASSERT_TRUE(soxTone(file("tone.mp3"), {800, 1.0, 44100, 2, 0.5}, ""));
    const struct {
        const char* name;
        int64_t duration;  // in the stream's time base
        int timeBaseDen;
    } lies[] = {{"ten seconds", 10, 1}, {"zero", 0, 1}, {"negative", -5, 1}, {"a day", 86400 * 1000, 1000}};
    for (const auto& lie : lies) {
        const Conversion result = convertFile(file("tone.mp3"), 14, [&](AVPacket* packet, int index) {
            if (index % 2 == 0) {  // every other frame lies
                packet->duration = lie.duration;
                packet->time_base = AVRational{1, lie.timeBaseDen};
            }
        });
        ASSERT_TRUE(result.opened) << lie.name;
        ASSERT_FALSE(result.converting) << lie.name;
        ASSERT_GT(result.payloads.size(), 30u) << lie.name;
        for (size_t i = 0; i < result.payloads.size(); ++i) {
            EXPECT_NEAR(result.payloads[i].seconds, 1152.0 / 44100.0, 1e-6) << lie.name << ", payload " << i;
        }
    }
}

struct BitrateCase {
    const char* name;
    const char* soxOptions;  // of the MP3 encoder
};

void PrintTo(const BitrateCase& c, std::ostream* out) {
    *out << c.name;
}

class ConverterPassThroughLevelTest : public AVPacketConverterTest,
                                      public ::testing::WithParamInterface<BitrateCase> {};

// MP3 passed through is decoded for its level only now and then, from a flushed decoder; the level
// every payload carries must still be the level of the audio around it: a quiet tone and then a loud
// one are each measured at their own level, also at bit rates whose bit reservoir reaches back over
// several frames (where a frame decoded without the frames before it comes out partly silent).
TEST_P(ConverterPassThroughLevelTest, LevelFollowsTheAudio) {
    QAM_REQUIRE_TOOL("sox");
    const BitrateCase c = GetParam();
    const Tone quiet{1000, 1.0, 44100, 2, 0.2};
    const Tone loud{1000, 1.0, 44100, 2, 0.7};
    ASSERT_TRUE(writeWav(file("quiet.wav"), toneSamples(quiet), 44100, 2));
    ASSERT_TRUE(writeWav(file("loud.wav"), toneSamples(loud), 44100, 2));
    QString output;
    ASSERT_EQ(sh(QStringLiteral("sox -q '%1' '%2' %3 '%4'")
                     .arg(file("quiet.wav"), file("loud.wav"), QString::fromLatin1(c.soxOptions), file("step.mp3")),
                 &output),
              0)
        << qPrintable(output);
    const Conversion result = convertFile(file("step.mp3"), 14);
    ASSERT_TRUE(result.opened);
    ASSERT_FALSE(result.converting);
    int measured[2] = {0, 0};
    double at = 0.0;
    for (const Payload& payload : result.payloads) {
        // Away from the change: the level may lag it by one sampling period.
        const int part = at > 0.35 && at < 0.9 ? 0 : at > 1.35 && at < 1.9 ? 1 : -1;
        at += payload.seconds;
        if (part < 0) {
            continue;
        }
        const double amplitude = part == 0 ? quiet.amplitude : loud.amplitude;
        ASSERT_TRUE(payload.level.known()) << "at " << at << " s";
        EXPECT_NEAR(payload.level.peak, amplitude, amplitude * 0.15) << "at " << at << " s";
        EXPECT_NEAR(payload.level.rms, amplitude / std::sqrt(2.0), amplitude * 0.1) << "at " << at << " s";
        ++measured[part];
    }
    EXPECT_GT(measured[0], 15);
    EXPECT_GT(measured[1], 15);
}

INSTANTIATE_TEST_SUITE_P(Bitrates, ConverterPassThroughLevelTest,
                         ::testing::Values(BitrateCase{"Cbr32", "-C 32"}, BitrateCase{"Cbr128", "-C 128"},
                                           BitrateCase{"Cbr320", "-C 320"}, BitrateCase{"Vbr", "-C -4.2"}),
                         [](const auto& info) { return std::string(info.param.name); });
