#pragma once
// The interleaved PCM format of a capture or render stream. Any thread.

#include <QString>

struct PulseAudioFormat {
    enum Sample { None, U8, S16, S32, F32, F64 };
    Sample sample = None;
    int sampleRate = 0;
    int channels = 0;

    bool isValid() const { return sample != None && sampleRate > 0 && channels > 0; }
    int bitsPerSample() const;
    bool isFloat() const { return sample == F32 || sample == F64; }
    // Bytes of one sample frame (all channels).
    int blockAlign() const { return channels * bitsPerSample() / 8; }
    int bytesPerSecond() const { return blockAlign() * sampleRate; }
    // The value that marks silence in every byte (unsigned 8-bit samples centre on 0x80).
    unsigned char silenceByte() const { return sample == U8 ? 0x80 : 0x00; }
};

inline int PulseAudioFormat::bitsPerSample() const {
    switch (sample) {
        case U8:
            return 8;
        case S16:
            return 16;
        case S32:
        case F32:
            return 32;
        case F64:
            return 64;
        default:
            return 0;
    }
}
