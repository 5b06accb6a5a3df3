#pragma once
// A test's ear on the sound server: collects what a PulseAudioDevice captures as mono floats (the
// first channel). For tests that link the audio layer.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "TestSupport.h"
#include "platform/audio/PulseAudioDevice.h"

namespace qamtest {

class CaptureCollector : public PulseAudioDeviceObserver {
public:
    void onOpened(PulseAudioDevice* device) override {
        format = device->format();
        ++opened;
    }
    void onClosed(PulseAudioDevice*) override { ++closed; }
    void onData(PulseAudioDevice*, const uint8_t* bytes, int frames, int byteCount) override {
        if (byteCount != frames * format.blockAlign()) {
            ++badSizes;
        }
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < frames; ++i) {
            samples.push_back(sampleAt(bytes + static_cast<ptrdiff_t>(i) * format.blockAlign()));
        }
    }
    float sampleAt(const uint8_t* frame) const {
        switch (format.sample) {
            case PulseAudioFormat::F32: {
                float v;
                std::memcpy(&v, frame, 4);
                return v;
            }
            case PulseAudioFormat::S16: {
                int16_t v;
                std::memcpy(&v, frame, 2);
                return v / 32768.0f;
            }
            case PulseAudioFormat::S32: {
                int32_t v;
                std::memcpy(&v, frame, 4);
                return static_cast<float>(v / 2147483648.0);
            }
            default:
                return (frame[0] - 128) / 128.0f;
        }
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples.size();
    }
    // The last `seconds` of what arrived.
    std::vector<float> tail(double seconds) {
        std::lock_guard<std::mutex> lock(mutex);
        const size_t n = std::min(samples.size(), static_cast<size_t>(seconds * format.sampleRate));
        return std::vector<float>(samples.end() - static_cast<ptrdiff_t>(n), samples.end());
    }
    std::vector<float> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples;
    }
    // Waits until `seconds` more audio has arrived.
    bool waitForSeconds(double seconds, int timeoutMs) {
        const size_t start = count();
        return waitUntil([&] { return count() >= start + static_cast<size_t>(seconds * format.sampleRate); },
                         timeoutMs);
    }

    PulseAudioFormat format;
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    std::atomic<int> badSizes{0};
    std::mutex mutex;
    std::vector<float> samples;
};

}  // namespace qamtest
