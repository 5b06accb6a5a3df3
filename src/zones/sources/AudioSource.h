#pragma once
// A source of encoded payloads for a zone (file, playlist, stream, capture device, SIP call).
// Threads: setters, start and stop on the owner's thread; isFinished, priority, readPacket and
// nextDueUs on the zone's send thread; setPriority from the manager's threads.

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

#include "media/AudioPacket.h"

class AudioSource;

// Hears which track a source of several tracks (a playlist) opened, or could not open.
class AudioSourceTrackObserver {
public:
    virtual ~AudioSourceTrackObserver() = default;
    virtual void onTrackOpened(AudioSource* source, int index, const QString& path) {
        (void)source;
        (void)index;
        (void)path;
    }
    virtual void onTrackOpenFailed(AudioSource* source, int index, const QString& path) {
        (void)source;
        (void)index;
        (void)path;
    }
};

class AudioSource {
public:
    AudioSource() = default;
    virtual ~AudioSource() = default;
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    virtual bool start() { return true; }
    virtual void stop() {}
    // Capture and SIP sources deliver in real time; file, playlist and stream sources are pulled.
    virtual bool isPushSource() const { return false; }
    virtual bool isFinished() const { return false; }
    // Finished because its source failed (nothing could be opened or played), not by playing out.
    virtual bool hasFailed() const { return false; }
    // The next payload when it is due, else nullptr.
    virtual AudioPacketPtr readPacket() { return nullptr; }
    virtual void reset() {}
    virtual void setCodec(int) {}
    virtual int codec() const { return -1; }
    // What this source plays now, for people: a file path, a URL, a device or call name. Called on
    // the zone's send thread; empty when there is nothing to name.
    virtual QString sourceName() const { return {}; }
    virtual void setPriority(int priority) { m_priority.store(priority); }
    virtual int priority() const { return m_priority.load(); }

    // Steady-clock time (RtpClock::nowUs) at which readPacket will next return a payload, or -1 when
    // that depends on data still to come (then the source calls the data notifier when it arrives).
    virtual int64_t nextDueUs() const { return -1; }
    // Called by the source from its own threads whenever a payload was queued or it finished, so
    // that an idle sender wakes up instead of polling. Set by the broadcaster before start.
    void setDataNotifier(std::function<void()> notifier);
    // True when the source calls the data notifier for every payload it makes available and when it
    // finishes; the sender then sleeps until notified instead of looking again every 100 ms.
    virtual bool notifiesData() const { return false; }
    // Sources of several tracks: drop what is queued and go on with track index. False for an index
    // outside the list, a source that is not running, or one without tracks.
    virtual bool playFrom(int index) {
        (void)index;
        return false;
    }
    // Before start (the broadcaster sets itself); called on the reading thread or in playFrom.
    void setTrackObserver(AudioSourceTrackObserver* observer) { m_trackObserver.store(observer); }

protected:
    void notifyDataReady();
    void notifyTrack(int index, const QString& path, bool opened);

private:
    std::atomic<AudioSourceTrackObserver*> m_trackObserver{nullptr};
    std::atomic<int> m_priority{0};
    std::mutex m_notifierMutex;
    std::function<void()> m_notifier;
};
