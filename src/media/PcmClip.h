#pragma once
// A short piece of 16-bit PCM held whole in memory (a chime before an announcement, spoken text),
// and the reading of a sound file into one at a chosen rate and channel count. No FFmpeg type here.
// Threads: a clip is immutable once made and may be shared between threads; decodeFile on any thread.

#include <QString>
#include <cstdint>
#include <vector>

struct PcmClip {
    int sampleRate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved

    int64_t frames() const { return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0; }
    int64_t durationMs() const { return sampleRate > 0 ? frames() * 1000 / sampleRate : 0; }
    bool isEmpty() const { return frames() == 0; }

    // Longest clip decodeFile keeps: a chime, not a programme.
    static constexpr int kMaxSeconds = 60;

    // Decodes the first audio stream of path, resampled to sampleRate and channels. False with a
    // reason for people in *error when the file cannot be read, has no audio, or is longer than
    // kMaxSeconds.
    static bool decodeFile(const QString& path, int sampleRate, int channels, PcmClip* clip, QString* error);
};
