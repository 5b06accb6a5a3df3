#pragma once
// The reader of an "Audio Source" zone: what a capture endpoint (or the loopback of a playback
// endpoint) hears, converted to the zone codec as it arrives. Payloads leave on the send clock; the
// backlog between the capture clock and the send clock stays bounded: when capture falls behind (or
// the device is gone) a payload of silence takes the place of one that is late, and when captured
// audio piles up beyond kMaxBacklogMs the oldest is dropped. Both corrections are logged. Devices
// that deliver in large blocks (some virtual sources hand over seconds at once) widen both bounds to
// their block size, so that their normal rhythm is not taken for drift.
// Engine-internal (the converter names FFmpeg types only in the .cpp file).
// Threads: setters, start, stop on the owner's thread; readPacket, nextDueUs on the send thread;
// onData on the capture device's dispatch thread; the source mutex serialises them.

#include <deque>
#include <memory>
#include <mutex>

#include "media/ZoneCodec.h"
#include "platform/audio/PulseAudioDevice.h"
#include "platform/audio/PulseAudioDevices.h"
#include "zones/sources/AudioSource.h"

class AVPacketConverter;

class CaptureSource : public AudioSource, public PulseAudioDeviceObserver {
public:
    // Without any captured audio this long after start, the zone sends silence.
    static constexpr int kStartWaitMs = 200;
    // A payload this late is replaced by silence (plus the device's block size).
    static constexpr int kLateMs = 40;
    // More captured audio waiting than this (plus twice the block size): drop the oldest down to
    // the late bound.
    static constexpr int kMaxBacklogMs = 150;

    CaptureSource();
    ~CaptureSource() override;  // stops

    void setDevice(const PulseAudioDeviceInfo& device) { m_info = device; }
    PulseAudioDeviceInfo device() const { return m_info; }

    // Opens the capture endpoint; false when it cannot be opened (the zone then does not start).
    bool start() override;
    void stop() override;
    bool isPushSource() const override { return true; }
    bool isFinished() const override { return false; }
    AudioPacketPtr readPacket() override;
    void reset() override;
    void setCodec(int codec) override { m_codec = codec; }
    int codec() const override { return m_codec; }
    int64_t nextDueUs() const override;
    bool notifiesData() const override { return true; }

    // Runs the send clock this much faster (> 1) or slower (< 1) than the steady clock, to rehearse
    // a capture device whose clock drifts; before start.
    void setSendClockScale(double scale) { m_clockScale = scale > 0 ? scale : 1.0; }
    // Seconds of converted audio waiting to be sent.
    double backlogSeconds() const;
    // Corrections so far (send thread's view; any thread may read).
    int silentPayloads() const { return m_silentPayloads.load(); }
    int droppedPayloads() const { return m_droppedPayloads.load(); }
    bool isDeviceLost() const;

    void onOpened(PulseAudioDevice* device) override;
    void onClosed(PulseAudioDevice* device) override;
    void onData(PulseAudioDevice* device, const uint8_t* bytes, int frames, int byteCount) override;

private:
    // Under the mutex: moves converted payloads into the queue; returns how many.
    int drainConverter();
    // Under the mutex: one payload of silence through the converter, in sequence with the audio.
    bool insertSilence();
    void dropBacklog();
    // Under the mutex: when the next payload is due on the send clock.
    int64_t dueUs() const;
    // Under the mutex: the bounds for the device's current block size.
    int64_t lateUs() const;
    double maxBacklogSeconds() const;

    PulseAudioDeviceInfo m_info;
    int m_codec = ZoneCodec::MPA;
    std::unique_ptr<PulseAudioDevice> m_device;

    mutable std::mutex m_mutex;
    std::unique_ptr<AVPacketConverter> m_converter;
    PulseAudioFormat m_input;
    std::deque<AudioPacketPtr> m_queue;
    double m_queuedSeconds = 0.0;
    // Send clock: the first payload leaves at m_anchorUs, each later one when the time of those
    // sent before it has passed.
    int64_t m_startUs = 0;
    int64_t m_anchorUs = -1;
    double m_played = 0.0;
    double m_clockScale = 1.0;
    // The device's delivery rhythm: audio arriving together forms one block; the estimate follows
    // the largest recent block and shrinks slowly after it.
    int64_t m_lastDataUs = 0;
    double m_burstSeconds = 0.0;
    double m_blockSeconds = 0.0;
    // Silence episode: payloads inserted since captured audio last arrived.
    int m_silenceRun = 0;
    bool m_dataSinceSilence = false;
    std::atomic<int> m_silentPayloads{0};
    std::atomic<int> m_droppedPayloads{0};
};
