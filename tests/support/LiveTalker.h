#pragma once
// A remote talker for the live announcement tests, and what a zone's group carried lately.

#include <atomic>
#include <cmath>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "media/LiveAudioInput.h"
#include "media/TalkFrame.h"

namespace qamtest {

// A remote talker: pushes 20 ms PCM frames of a tone into its input on the input's clock, as a
// browser's socket would, until told to stop sending (then the input goes quiet) or to finish.
class Talker {
public:
    static constexpr int kRate = 16000;

    explicit Talker(double frequency)
        : m_input(std::make_shared<LiveAudioInput>(TalkFrame::Format{TalkFrame::Codec::Pcm, kRate, 1})),
          m_samples(toneSamples({frequency, 1.0, kRate, 1, 0.5})) {}
    ~Talker() { stopSending(); }
    std::shared_ptr<LiveAudioInput> input() const { return m_input; }
    void startSending() {
        m_thread = std::thread([this] { run(); });
    }
    void stopSending() {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // The talker said stop: what is buffered plays out, then the input ends.
    void finish() {
        stopSending();
        m_input->finish();
    }
    int64_t lastFrameUs() const { return m_lastUs.load(); }

private:
    void run() {
        const int frame = kRate / 50;
        int64_t next = LiveAudioInput::clockUs();
        for (uint32_t sequence = 1000; !m_stop.load(); ++sequence) {
            const size_t offset = (sequence * frame) % (m_samples.size() - frame);
            const auto* pcm = reinterpret_cast<const uint8_t*>(m_samples.data() + offset);
            const std::vector<uint8_t> message =
                TalkFrame::build(TalkFrame::Codec::Pcm, sequence, sequence * 20, pcm, frame * 2);
            m_input->pushFrame(message.data(), static_cast<int>(message.size()));
            m_lastUs.store(LiveAudioInput::clockUs());
            next += 20000;
            std::this_thread::sleep_for(std::chrono::microseconds(next - LiveAudioInput::clockUs()));
        }
    }
    std::shared_ptr<LiveAudioInput> m_input;
    std::vector<int16_t> m_samples;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_lastUs{0};
};

// The dominant frequency of what arrived in the last `seconds` (0 when less than most of that did).
inline double recentFrequency(const RtpTestReceiver& receiver, int payloadType, double seconds) {
    const int64_t from = RtpTestReceiver::nowUs() - static_cast<int64_t>(seconds * 1e6);
    PayloadDecoder decoder(payloadType);
    for (const ReceivedRtp& packet : receiver.packets()) {
        if (packet.arrivalUs >= from) {
            decoder.decode(packet.payload);
        }
    }
    const DecodedAudio& audio = decoder.audio();
    return audio.seconds() < 0.8 * seconds ? 0.0 : dominantFrequency(audio.samples, audio.sampleRate);
}

// Waits until the last `seconds` of the group carry frequency (within 10 Hz).
inline bool waitForRecentTone(const RtpTestReceiver& receiver, int payloadType, double frequency, int timeoutMs,
                              double seconds = 0.5) {
    return waitUntil(
        [&] { return std::abs(recentFrequency(receiver, payloadType, seconds) - frequency) < 10.0; }, timeoutMs);
}

}  // namespace qamtest
