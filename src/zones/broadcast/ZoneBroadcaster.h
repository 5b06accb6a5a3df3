#pragma once
// A running zone: the zone's RTP session and its sources. On every send tick the payload of the
// highest-priority unfinished source goes out (the others are read too and their payloads dropped, so
// every source keeps its own timing); finished sources are removed, and when none is left the
// observer hears onSourcesFinished once.
// Threads: setters, start, stop on the owner's (zone manager's) thread; addSource, clearSources,
// maxPriority, playFrom from manager threads; onSendTick on the session's send thread; observer callbacks
// arrive on the send thread and must not stop the broadcaster (queue the stop instead).

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/RDThread.h"
#include "media/AudioLevel.h"
#include "rtp/RtpSession.h"
#include "zones/ZoneLevels.h"
#include "zones/sources/AudioSource.h"

class ZoneBroadcaster;

class ZoneBroadcasterObserver {
public:
    virtual ~ZoneBroadcasterObserver() = default;
    virtual void onDurationReached(ZoneBroadcaster* broadcaster) { (void)broadcaster; }
    virtual void onSourcesFinished(ZoneBroadcaster* broadcaster) { (void)broadcaster; }
    // A source of several tracks (a playlist) opened track index, or could not; on the reading thread
    // or on the thread of playFrom.
    virtual void onTrackOpened(ZoneBroadcaster* broadcaster, int index, const QString& path) {
        (void)broadcaster;
        (void)index;
        (void)path;
    }
    virtual void onTrackOpenFailed(ZoneBroadcaster* broadcaster, int index, const QString& path) {
        (void)broadcaster;
        (void)index;
        (void)path;
    }
};

class ZoneBroadcaster : public RtpSessionObserver, private AudioSourceTrackObserver {
public:
    // The session ticks every 10 ms; the sources' pacing decides when a payload goes out.
    static constexpr int kPacketMs = 10;

    ZoneBroadcaster();
    ~ZoneBroadcaster() override;  // stops
    ZoneBroadcaster(const ZoneBroadcaster&) = delete;
    ZoneBroadcaster& operator=(const ZoneBroadcaster&) = delete;

    bool onSendTick(RtpSession* session, uint32_t elapsedMs) override;
    void onPacket(RtpSession*, const uint8_t*, const uint8_t*, int, uint32_t) override {}
    void onReceiveTimeout(RtpSession*) override {}
    int64_t nextSendTickUs(RtpSession* session) override;

    // Starts the sources with the zone codec, then the session towards ip:port from a free even
    // local port. 0 on success; -1 when no source started; the session's negative result otherwise.
    virtual int start(const QString& multicastIp, int port);
    // Stops the session (RTCP BYE), then stops and deletes the sources.
    virtual void stop();

    // Takes ownership; a source added to a running zone must already be started.
    void addSource(std::unique_ptr<AudioSource> source);
    void clearSources();
    // Jumps every source with tracks (a playlist) to track index; false when none could.
    bool playFrom(int index);
    // Highest source priority (0 without sources).
    int maxPriority();
    int sourceCount();

    int codec() const { return m_codec; }
    void setCodec(int codec) { m_codec = codec; }
    int zoneId() const { return m_zoneId; }
    void setZoneId(int id) { m_zoneId = id; }
    void setObserver(ZoneBroadcasterObserver* observer) { m_observer = observer; }
    // Outgoing interface for the multicast (name or IPv4 address); empty: routing decides.
    void setMulticastInterface(const QString& nameOrAddress) { m_interface = nameOrAddress; }
    // Stop after this many seconds were sent (onDurationReached); 0: no limit (every zone kind).
    void setDurationLimit(double seconds) { m_durationLimit = seconds; }
    int clockRate() const { return m_clockRate; }
    double playedSeconds() const { return m_played.load(); }
    // A source that finished did so because its source failed (AudioSource::hasFailed).
    bool sourceFailed() const { return m_sourceFailed.load(); }
    // Level and health of what was sent lately (any thread; cheap: no call into the send thread).
    ZoneLevels levels() const;
    // Local RTP port while running, else 0.
    int localPort();
    bool isRunning();

protected:
    // Guards m_sources (lock order: broadcaster mutex before a source's own mutex).
    RDThreadLocker m_mutex;
    std::vector<std::unique_ptr<AudioSource>> m_sources;

private:
    // Audio of this many seconds makes one level reading.
    static constexpr double kLevelWindowSeconds = 0.1;
    // A reading older than this means nothing was sent lately: silence.
    static constexpr int64_t kLevelStaleUs = 300000;
    // While sends fail, the outgoing interface is set again this often (it may have come back).
    static constexpr int64_t kInterfaceRetryUs = 1000000;

    void wakeSender();
    // A source's track reports, handed on with this broadcaster in place of the source.
    void onTrackOpened(AudioSource* source, int index, const QString& path) override;
    void onTrackOpenFailed(AudioSource* source, int index, const QString& path) override;
    // Send thread: counts the result of one send, logging the first failure and the recovery.
    void countSend(RtpSession* session, int result);
    // Send thread: adds a sent payload to the level window, publishing each full window.
    void measure(const AudioPacket& packet, const AudioSource* heard);

    std::mutex m_sessionMutex;  // guards the pointer for wakeSender; never held while joining
    std::unique_ptr<RtpSession> m_session;
    int m_clockRate = 8000;
    int m_codec = 14;
    std::atomic<double> m_played{0.0};
    double m_timestampCarry = 0.0;
    double m_durationLimit = 0.0;
    int m_zoneId = -1;
    std::atomic<bool> m_notified{false};
    std::atomic<bool> m_durationNotified{false};
    std::atomic<bool> m_sourceFailed{false};
    ZoneBroadcasterObserver* m_observer = nullptr;
    QString m_interface;
    QString m_destination;  // ip:port, for the log

    // Health, counted on the send thread.
    std::atomic<uint64_t> m_packetsSent{0};
    std::atomic<uint64_t> m_sendErrors{0};
    uint64_t m_outageErrors = 0;  // send thread only
    int64_t m_nextInterfaceRetryUs = 0;
    // Levels: the window being filled (send thread only) and the last full one.
    AudioLevelMeter m_meter;
    mutable std::mutex m_levelMutex;
    AudioLevel m_published;
    int64_t m_publishedUs = 0;
    bool m_failing = false;
    QString m_sendError;
    QString m_source;
};
