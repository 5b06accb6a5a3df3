#include "ClickTrain.h"

#include <algorithm>
#include <cmath>

#include "AudioTestSupport.h"

namespace qamtest {

std::vector<double> ClickTrain::clickTimes() const {
    std::vector<double> times;
    for (int i = 0; i < clicks; ++i) {
        times.push_back(clickAt(i));
    }
    return times;
}

std::vector<int16_t> clickTrainSamples(const ClickTrain& train) {
    const auto frames = static_cast<size_t>(std::llround(train.seconds() * train.sampleRate));
    std::vector<int16_t> out(frames * static_cast<size_t>(train.channels), 0);
    const int length = static_cast<int>(train.clickMs * train.sampleRate / 1000.0);
    const int ramp = std::max(1, train.sampleRate / 2000);  // 0.5 ms
    for (int c = 0; c < train.clicks; ++c) {
        const auto start = static_cast<size_t>(std::llround(train.clickAt(c) * train.sampleRate));
        for (int i = 0; i < length && start + i < frames; ++i) {
            double gain = 1.0;
            if (i < ramp) {
                gain = 0.5 - 0.5 * std::cos(M_PI * i / ramp);
            } else if (length - 1 - i < ramp) {
                gain = 0.5 - 0.5 * std::cos(M_PI * (length - 1 - i) / ramp);
            }
            const double v =
                train.amplitude * gain * std::sin(2 * M_PI * train.frequency * i / train.sampleRate);
            const auto sample = static_cast<int16_t>(std::lround(v * 32767));
            for (int ch = 0; ch < train.channels; ++ch) {
                out[(start + i) * train.channels + ch] = sample;
            }
        }
    }
    return out;
}

bool writeClickTrainWav(const QString& path, const ClickTrain& train) {
    return writeWav(path, clickTrainSamples(train), train.sampleRate, train.channels);
}

std::vector<double> clickOnsets(const std::vector<float>& samples, int sampleRate, double minGap,
                                double threshold) {
    std::vector<double> onsets;
    if (samples.empty() || sampleRate <= 0) {
        return onsets;
    }
    float peak = 0;
    for (float v : samples) {
        peak = std::max(peak, std::abs(v));
    }
    if (peak <= 0) {
        return onsets;
    }
    const float loud = static_cast<float>(threshold) * peak;
    const float quiet = peak / 20;
    const auto gap = static_cast<size_t>(minGap * sampleRate);
    bool armed = true;
    size_t lastSound = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const float v = std::abs(samples[i]);
        if (armed && v >= loud) {
            onsets.push_back(static_cast<double>(i) / sampleRate);
            armed = false;
        }
        if (v >= quiet) {
            lastSound = i;
        } else if (!armed && i - lastSound >= gap) {
            armed = true;
        }
    }
    return onsets;
}

std::vector<ClickArrival> clickArrivals(const std::vector<ReceivedRtp>& packets, int payloadType,
                                        double minGap, double threshold) {
    PayloadDecoder decoder(payloadType);
    std::vector<size_t> ends;  // decoded samples after each packet
    for (const ReceivedRtp& packet : packets) {
        decoder.decode(packet.payload);
        ends.push_back(decoder.audio().samples.size());
    }
    const DecodedAudio& audio = decoder.audio();
    std::vector<ClickArrival> found;
    for (double onset : clickOnsets(audio.samples, audio.sampleRate, minGap, threshold)) {
        const auto sample = static_cast<size_t>(std::llround(onset * audio.sampleRate));
        const size_t index =
            static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), sample) - ends.begin());
        if (index >= packets.size()) {
            continue;
        }
        const size_t first = index == 0 ? 0 : ends[index - 1];
        found.push_back({packets[index].arrivalUs, static_cast<double>(sample - first) / audio.sampleRate});
    }
    return found;
}

std::vector<double> matchClicks(const std::vector<double>& sent, const std::vector<double>& received,
                                double maxLatency) {
    std::vector<double> latencies;
    auto next = received.begin();
    for (double click : sent) {
        next = std::lower_bound(next, received.end(), click);
        if (next != received.end() && *next - click <= maxLatency) {
            latencies.push_back(*next - click);
            ++next;  // one received click answers one sent click
        }
    }
    return latencies;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(std::clamp(fraction, 0.0, 1.0) * values.size()));
    return values[std::max<size_t>(rank, 1) - 1];
}

LatencySummary summarise(const std::vector<double>& latencies, int sent) {
    LatencySummary s;
    s.sent = sent;
    s.matched = static_cast<int>(latencies.size());
    if (!latencies.empty()) {
        s.median = percentile(latencies, 0.5);
        s.p95 = percentile(latencies, 0.95);
        s.max = *std::max_element(latencies.begin(), latencies.end());
    }
    return s;
}

}  // namespace qamtest
