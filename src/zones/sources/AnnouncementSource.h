#pragma once
// A scheduled announcement: speaks a zone's text once in the zone codec, then finishes (the zone
// stops, as a bell zone does when its ringing ends). The speech is made on a thread of its own while
// the first words already go out, so a long text neither delays the start nor holds up a stop.
// Threads: setters, start and stop on the owner's thread; readPacket, nextDueUs, isFinished on the
// zone's send thread; the speaking thread only fills the queue.

#include <QString>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "media/PcmPayloadEncoder.h"
#include "zones/sources/AudioSource.h"
#include "zones/sources/PlayoutClock.h"

class AnnouncementSource : public AudioSource {
public:
    AnnouncementSource(QString text, QString voice);
    ~AnnouncementSource() override;  // stops

    // Starts speaking; false (logged) when the zone codec cannot carry speech.
    bool start() override;
    // Cancels the speech being made and waits for its thread.
    void stop() override;
    bool isFinished() const override;
    bool hasFailed() const override { return m_failed.load(); }
    AudioPacketPtr readPacket() override;
    int64_t nextDueUs() const override;
    bool notifiesData() const override { return true; }
    void setCodec(int codec) override { m_codec = codec; }
    int codec() const override { return m_codec; }
    QString sourceName() const override;

private:
    // The speaking thread's body.
    void speak();
    // Under the mutex: the encoder's ready payloads into the queue.
    void drainLocked();

    const QString m_text;
    const QString m_voice;
    int m_codec = 14;
    int m_sampleRate = 0;
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_spoken{false};  // the speaking thread is done (all queued, or failed)
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_stopped{false};

    mutable std::mutex m_mutex;
    PcmPayloadEncoder m_encoder;
    std::deque<AudioPacketPtr> m_queue;
    PlayoutClock m_clock;  // send clock, from the first payload
};
