#pragma once
// The level of a piece of audio: its peak and RMS as fractions of full scale (0 to 1). Computed where
// the samples are at hand (before encoding, or from G.711/L16 bytes) and carried with the payload, so
// that a zone can show what it sends without decoding it again. Pure functions; any thread.

#include <cstdint>

struct AudioLevel {
    float peak = -1.0f;  // -1: not known (a payload passed on without being decoded)
    float rms = -1.0f;
    bool known() const { return peak >= 0.0f; }

    // Planar or interleaved float samples (count values in all).
    static AudioLevel ofFloat(const float* samples, int count);
    static AudioLevel ofS16(const int16_t* samples, int count);
    // G.711 bytes, one sample each.
    static AudioLevel ofMulaw(const uint8_t* bytes, int count);
    static AudioLevel ofAlaw(const uint8_t* bytes, int count);
    // 16-bit samples stored little-endian (L16 pass-through bytes of a file).
    static AudioLevel ofS16Bytes(const uint8_t* bytes, int count);
};

// Sums levels of successive pieces into the level of the whole; pieces of unknown level are left out.
class AudioLevelMeter {
public:
    void add(const AudioLevel& level, double seconds);
    bool isEmpty() const { return m_seconds <= 0.0; }
    double seconds() const { return m_seconds; }
    // Peak and RMS over everything added since the last reset (unknown when nothing known was added).
    AudioLevel level() const;
    void reset();

private:
    float m_peak = 0.0f;
    double m_squares = 0.0;  // sum of rms^2 x seconds
    double m_seconds = 0.0;
};
