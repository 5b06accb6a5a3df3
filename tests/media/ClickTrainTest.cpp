// The click-train helpers of the latency benchmarks: the WAV file a browser plays as its microphone,
// clicks found again at the right times after a zone codec, in RTP packets, and paired into latencies.

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <random>

#include "AudioTestSupport.h"
#include "ClickTrain.h"
#include "TestSupport.h"
#include "media/PcmPayloadEncoder.h"
#include "media/ZoneCodec.h"

using namespace qamtest;

namespace {

std::vector<float> toFloat(const std::vector<int16_t>& samples) {
    std::vector<float> out;
    for (int16_t s : samples) {
        out.push_back(s / 32768.0f);
    }
    return out;
}

// The train delayed by delay seconds, with faint noise, through a zone codec and decoded again.
DecodedAudio throughCodec(const ClickTrain& train, double delay, int codec) {
    std::vector<int16_t> pcm(static_cast<size_t>(delay * train.sampleRate), 0);
    const std::vector<int16_t> clicks = clickTrainSamples(train);
    pcm.insert(pcm.end(), clicks.begin(), clicks.end());
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-100, 100);  // about -50 dB
    for (int16_t& s : pcm) {
        s = static_cast<int16_t>(std::clamp(s + noise(random), -32768, 32767));
    }
    PcmPayloadEncoder encoder;
    EXPECT_TRUE(encoder.open(train.sampleRate, 1, codec));
    encoder.push(pcm.data(), static_cast<int>(pcm.size()));
    encoder.finish();
    PayloadDecoder decoder(codec);
    EncodedPayload payload;
    while (encoder.pop(&payload)) {
        decoder.decode(QByteArray(reinterpret_cast<const char*>(payload.bytes.data()),
                                  static_cast<qsizetype>(payload.bytes.size())));
    }
    return decoder.audio();
}

}  // namespace

TEST(ClickTrainTest, TrainIsA16BitPcmWavWithClicksWhereTheyShouldBe) {
    ClickTrain train;
    train.clicks = 10;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clicks.wav"));
    ASSERT_TRUE(writeClickTrainWav(path, train));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.read(44);
    EXPECT_EQ(header.mid(0, 4), "RIFF");
    EXPECT_EQ(header.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(header.at(20), 1);  // PCM
    EXPECT_EQ(header.at(22), 1);  // mono
    EXPECT_EQ(static_cast<uint8_t>(header.at(24)) | (static_cast<uint8_t>(header.at(25)) << 8) |
                  (static_cast<uint8_t>(header.at(26)) << 16),
              48000);
    EXPECT_EQ(header.at(34), 16);  // bits per sample

    const DecodedAudio decoded = decodeFile(path);
    EXPECT_EQ(decoded.sampleRate, 48000);
    EXPECT_NEAR(decoded.seconds(), train.seconds(), 0.001);
    const std::vector<double> onsets = clickOnsets(decoded.samples, decoded.sampleRate);
    ASSERT_EQ(onsets.size(), 10u);
    for (size_t i = 0; i < onsets.size(); ++i) {
        EXPECT_NEAR(onsets[i], train.clickAt(static_cast<int>(i)), 0.0005) << "click " << i;
    }
}

TEST(ClickTrainTest, ClicksAreFoundAgainAfterZoneCodecsWithTheirDelay) {
    ClickTrain train;
    train.clicks = 8;
    for (int codec : {ZoneCodec::PCMU, ZoneCodec::G722}) {
        SCOPED_TRACE(codec);
        const DecodedAudio out = throughCodec(train, 0.1234, codec);
        const std::vector<double> latencies =
            matchClicks(train.clickTimes(), clickOnsets(out.samples, out.sampleRate), 0.4);
        ASSERT_EQ(latencies.size(), 8u);
        // The delay put in, plus the codec's own (G.722's filters and the resampler: about 2 ms),
        // the same for every click.
        for (double latency : latencies) {
            EXPECT_GE(latency, 0.1234 - 0.0005);
            EXPECT_LE(latency, 0.1234 + 0.003);
        }
        const auto [lowest, highest] = std::minmax_element(latencies.begin(), latencies.end());
        EXPECT_LT(*highest - *lowest, 0.0005);
    }
    // Silence has no clicks; a steady tone has one, where it starts.
    EXPECT_TRUE(clickOnsets(std::vector<float>(48000, 0.0f), 48000).empty());
    const std::vector<double> tone =
        clickOnsets(toFloat(toneSamples(Tone{400.0, 1.0, 48000, 1, 0.5})), 48000);
    ASSERT_EQ(tone.size(), 1u);
    EXPECT_LT(tone[0], 0.001);
}

TEST(ClickTrainTest, ArrivalsInRtpPacketsAreThePacketsThatCarryTheClicks) {
    ClickTrain train;
    train.sampleRate = 8000;
    train.clicks = 4;
    train.firstAt = 0.2;
    train.period = 0.3;
    PcmPayloadEncoder encoder;
    ASSERT_TRUE(encoder.open(8000, 1, ZoneCodec::PCMU));
    const std::vector<int16_t> pcm = clickTrainSamples(train);
    encoder.push(pcm.data(), static_cast<int>(pcm.size()));
    encoder.finish();
    std::vector<ReceivedRtp> packets;
    EncodedPayload payload;
    for (int64_t k = 0; encoder.pop(&payload); ++k) {
        ReceivedRtp packet;
        packet.payload = QByteArray(reinterpret_cast<const char*>(payload.bytes.data()),
                                    static_cast<qsizetype>(payload.bytes.size()));
        packet.arrivalUs = 5000000 + k * 20000 + 3000;
        packets.push_back(packet);
    }
    const std::vector<ClickArrival> arrivals = clickArrivals(packets, ZoneCodec::PCMU);
    ASSERT_EQ(arrivals.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // A click at t is in packet floor(t / 20 ms), t mod 20 ms into it.
        const double at = train.clickAt(i);
        const auto packet = static_cast<int64_t>(std::floor(at / 0.02 + 1e-9));
        EXPECT_EQ(arrivals[i].packetArrivalUs, 5000000 + packet * 20000 + 3000);
        EXPECT_NEAR(arrivals[i].offsetInPacket, at - packet * 0.02, 0.0005);
        EXPECT_NEAR(arrivals[i].arrivalUs(), 5003000 + at * 1e6, 500);
    }
}

TEST(ClickTrainTest, LatenciesPairEachClickWithItsOwnArrivalOnly) {
    const std::vector<double> sent = {1.0, 1.5, 2.0, 2.5, 3.0, 3.5};
    // Click 2 was lost; a stray onset comes 0.25 s after click 4, too late to be its answer; click 5
    // is answered twice (an echo) and counts once.
    const std::vector<double> received = {1.12, 1.61, 2.62, 2.75, 3.14, 3.15, 3.63};
    const std::vector<double> latencies = matchClicks(sent, received, 0.2);
    const std::vector<double> expected = {0.12, 0.11, 0.12, 0.14, 0.13};
    ASSERT_EQ(latencies.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(latencies[i], expected[i], 1e-9) << i;
    }
    const LatencySummary summary = summarise(latencies, static_cast<int>(sent.size()));
    EXPECT_EQ(summary.sent, 6);
    EXPECT_EQ(summary.matched, 5);
    EXPECT_NEAR(summary.median, 0.12, 1e-9);
    EXPECT_NEAR(summary.p95, 0.14, 1e-9);
    EXPECT_NEAR(summary.max, 0.14, 1e-9);
    EXPECT_NEAR(percentile({5, 1, 4, 2, 3, 6, 7, 8, 9, 10}, 0.95), 10, 1e-9);
    EXPECT_NEAR(percentile({5, 1, 4, 2, 3, 6, 7, 8, 9, 10}, 0.5), 5, 1e-9);
    EXPECT_EQ(summarise({}, 3).matched, 0);
}
