#include "media/AudioLevel.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Linear values of the G.711 codes (ITU-T G.711 expansion), built once.
int16_t expandMulaw(uint8_t code) {
    code = static_cast<uint8_t>(~code);
    const int exponent = (code >> 4) & 0x07;
    const int mantissa = code & 0x0F;
    const int magnitude = ((mantissa << 3) + 0x84) << exponent;
    return static_cast<int16_t>((code & 0x80) ? (0x84 - magnitude) : (magnitude - 0x84));
}

int16_t expandAlaw(uint8_t code) {
    code ^= 0x55;
    const int exponent = (code >> 4) & 0x07;
    const int mantissa = code & 0x0F;
    int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return static_cast<int16_t>((code & 0x80) ? magnitude : -magnitude);
}

template <int16_t (*Expand)(uint8_t)>
const std::array<int16_t, 256>& table() {
    static const std::array<int16_t, 256> values = [] {
        std::array<int16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            t[i] = Expand(static_cast<uint8_t>(i));
        }
        return t;
    }();
    return values;
}

AudioLevel fromSums(double peak, double squares, int count) {
    AudioLevel level;
    if (count <= 0) {
        return level;
    }
    level.peak = static_cast<float>(std::min(1.0, peak));
    level.rms = static_cast<float>(std::min(1.0, std::sqrt(squares / count)));
    return level;
}

template <typename Sample>
AudioLevel ofTable(const uint8_t* bytes, int count, const std::array<int16_t, 256>& values) {
    if (!bytes) {
        return {};
    }
    int peak = 0;
    double squares = 0.0;
    for (int i = 0; i < count; ++i) {
        const int v = values[bytes[i]];
        peak = std::max(peak, std::abs(v));
        squares += static_cast<double>(v) * v;
    }
    return fromSums(peak / 32768.0, squares / (32768.0 * 32768.0), count);
}

}  // namespace

AudioLevel AudioLevel::ofFloat(const float* samples, int count) {
    if (!samples) {
        return {};
    }
    float peak = 0.0f;
    double squares = 0.0;
    for (int i = 0; i < count; ++i) {
        const float v = samples[i];
        peak = std::max(peak, std::fabs(v));
        squares += static_cast<double>(v) * v;
    }
    return fromSums(peak, squares, count);
}

AudioLevel AudioLevel::ofS16(const int16_t* samples, int count) {
    if (!samples) {
        return {};
    }
    int peak = 0;
    double squares = 0.0;
    for (int i = 0; i < count; ++i) {
        const int v = samples[i];
        peak = std::max(peak, std::abs(v));
        squares += static_cast<double>(v) * v;
    }
    return fromSums(peak / 32768.0, squares / (32768.0 * 32768.0), count);
}

AudioLevel AudioLevel::ofMulaw(const uint8_t* bytes, int count) {
    return ofTable<uint8_t>(bytes, count, table<expandMulaw>());
}

AudioLevel AudioLevel::ofAlaw(const uint8_t* bytes, int count) {
    return ofTable<uint8_t>(bytes, count, table<expandAlaw>());
}

AudioLevel AudioLevel::ofS16Bytes(const uint8_t* bytes, int count) {
    if (!bytes) {
        return {};
    }
    int peak = 0;
    double squares = 0.0;
    for (int i = 0; i < count; ++i) {
        const int v = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        peak = std::max(peak, std::abs(v));
        squares += static_cast<double>(v) * v;
    }
    return fromSums(peak / 32768.0, squares / (32768.0 * 32768.0), count);
}

void AudioLevelMeter::add(const AudioLevel& level, double seconds) {
    if (!level.known() || seconds <= 0.0) {
        return;
    }
    m_peak = std::max(m_peak, level.peak);
    m_squares += static_cast<double>(level.rms) * level.rms * seconds;
    m_seconds += seconds;
}

AudioLevel AudioLevelMeter::level() const {
    AudioLevel level;
    if (m_seconds > 0.0) {
        level.peak = m_peak;
        level.rms = static_cast<float>(std::sqrt(m_squares / m_seconds));
    }
    return level;
}

void AudioLevelMeter::reset() {
    m_peak = 0.0f;
    m_squares = 0.0;
    m_seconds = 0.0;
}
