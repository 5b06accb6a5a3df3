#pragma once
// A live announcement in a zone: the 20 ms PCM frames of one LiveAudioInput (a browser's microphone),
// pulled on the input's steady clock and encoded into the zone codec, after the zone's chime and the
// feed's lead clip (spoken text) when there are. One input feeds
// several zones through one ZoneLiveFeed, which wakes every zone's sender when the input has news and
// lets the owner take the announcement off one zone (taken over) without ending it elsewhere.
// Threads: the feed's cancel and setEndListener from any thread; the source's setters, start and stop
// on the owner's thread; readPacket, nextDueUs, isFinished on the zone's send thread. Locks, outermost
// first: the feed's mutex, a source's mutex, the input's mutex. The end listener is called once, on a
// send thread under the broadcaster's mutex: it must only queue work.

#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "media/LiveAudioInput.h"
#include "media/PcmClip.h"
#include "media/PcmPayloadEncoder.h"
#include "zones/sources/AudioSource.h"
#include "zones/sources/PlayoutClock.h"

class ZoneLiveSource;

class ZoneLiveFeed {
public:
    // Why the zone manager ended the announcement, for its talker.
    enum class EndCause {
        None,          // still on the air
        InputEnded,    // the input ended (stopped and played out, quiet, aborted by its owner)
        Owner,         // the owner took it off (ZoneLiveVoices::end)
        TakenOver,     // every zone was taken over by another live source
        ZonesStopped,  // its zones stopped
        NoZone,        // no zone could carry it
        CallEnded,     // a SIP call's: the call ended
        Shutdown,      // the zone service stops
    };

    // Takes over the input's data notifier: make the feed before frames are pushed. name says who
    // talks, for the zone's "what it plays".
    ZoneLiveFeed(std::shared_ptr<LiveAudioInput> input, const QString& name);
    ~ZoneLiveFeed();
    ZoneLiveFeed(const ZoneLiveFeed&) = delete;
    ZoneLiveFeed& operator=(const ZoneLiveFeed&) = delete;

    LiveAudioInput& input() const { return *m_input; }
    const QString& name() const { return m_name; }
    // Played on every zone after its chime and before the input (spoken text). Set before the feed
    // goes on the air.
    void setLead(std::shared_ptr<const PcmClip> lead) { m_lead = std::move(lead); }
    const std::shared_ptr<const PcmClip>& lead() const { return m_lead; }
    // Called once, by the first zone that sees the input end. Empty: none.
    void setEndListener(std::function<void()> listener);
    // The zone's source (if any) finishes at its sender's next look; the input goes on.
    void cancel(int zoneId);
    // Zones whose sources are attached now.
    std::vector<int> zones() const;
    // The first cause set is kept.
    void setEndCause(EndCause cause);
    EndCause endCause() const { return m_endCause.load(); }

private:
    friend class ZoneLiveSource;
    struct Attached {
        std::mutex mutex;
        std::vector<ZoneLiveSource*> sources;
    };

    void attach(ZoneLiveSource* source);
    void detach(ZoneLiveSource* source);
    void reportEnded();

    std::shared_ptr<LiveAudioInput> m_input;
    QString m_name;
    std::shared_ptr<const PcmClip> m_lead;
    // Shared with the input's notifier, which may outlive the feed.
    std::shared_ptr<Attached> m_attached;
    std::mutex m_endMutex;
    std::function<void()> m_endListener;
    bool m_endReported = false;
    std::atomic<EndCause> m_endCause{EndCause::None};
};

class ZoneLiveSource : public AudioSource {
public:
    ZoneLiveSource(std::shared_ptr<ZoneLiveFeed> feed, int zoneId);
    ~ZoneLiveSource() override;  // stops

    // Opens the encoder from the input's format to the zone codec and attaches to the feed; false
    // (logged) when the codec cannot be made.
    bool start() override;
    void stop() override;
    bool isPushSource() const override { return true; }
    bool isFinished() const override { return m_finished.load() || m_cancelled.load(); }
    AudioPacketPtr readPacket() override;
    int64_t nextDueUs() const override;
    bool notifiesData() const override { return true; }
    void setCodec(int codec) override { m_codec = codec; }
    // Played before everything else on this zone; before start.
    void setChime(std::shared_ptr<const PcmClip> chime) { m_chime = std::move(chime); }
    int codec() const override { return m_codec; }
    QString sourceName() const override;
    int zoneId() const { return m_zoneId; }

private:
    friend class ZoneLiveFeed;
    void cancel();
    void wake() { notifyDataReady(); }
    // Under the mutex: encodes every frame that is due at nowUs into the queue.
    void pullDueLocked(int64_t nowUs);
    // Under the mutex: keeps a little of the clips encoded ahead; false once they are all pushed.
    bool pullClipsLocked();
    void popPayloadsLocked();
    double queuedSecondsLocked() const;

    const std::shared_ptr<ZoneLiveFeed> m_feed;
    const int m_zoneId;
    int m_codec = 14;
    std::shared_ptr<const PcmClip> m_chime;
    bool m_attached = false;  // owner's thread
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_cancelled{false};

    mutable std::mutex m_mutex;
    LiveAudioInput::Cursor m_cursor;
    LiveAudioInput::Frame m_frame;  // reused: no allocation per frame
    PcmPayloadEncoder m_encoder;
    std::deque<AudioPacketPtr> m_queue;
    std::vector<std::shared_ptr<const PcmClip>> m_clips;  // left to play before the input
    size_t m_clipIndex = 0;
    int64_t m_clipFrame = 0;  // next frame of the current clip
    bool m_inputEnded = false;
    PlayoutClock m_clock;  // send clock, from the first payload
};
