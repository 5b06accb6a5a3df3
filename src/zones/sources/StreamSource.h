#pragma once
// Plays a network stream (http:// or https://, HLS included; MediaFile refuses other URLs) into a
// "Live Radio" zone.
// Only the very first open can end the source; once the stream has played, every failure (open,
// end of stream, read error, no audio) is followed by a new attempt 5 s later, for as long as the
// zone runs. Every blocking network call and every wait ends early on stop.
// Threads: setters before start on the owner's thread; the observer is called on the reading thread.

#include <QString>
#include <atomic>
#include <cstdint>

#include "zones/sources/ThreadedSource.h"

class StreamSource;

class StreamSourceObserver {
public:
    virtual ~StreamSourceObserver() = default;
    virtual void onStreamOpened(StreamSource* source, const QString& url) {
        (void)source;
        (void)url;
    }
    virtual void onStreamOpenFailed(StreamSource* source, const QString& url) {
        (void)source;
        (void)url;
    }
};

class StreamSource : public ThreadedSource {
public:
    // About 1.8 s of 20 ms payloads, to ride out network jitter.
    static constexpr int kQueueLimit = 90;
    // Wait before the next attempt after a failure.
    static constexpr int kRetryMs = 5000;
    // Limit of every network wait (connect, read), in microseconds, as FFmpeg's "timeout" option.
    static constexpr const char* kTimeoutUs = "10000000";
    // Limit of a whole open (connecting, probing, finding the streams): a server that trickles
    // bytes which are not audio would otherwise keep the probe going for minutes.
    static constexpr int kOpenLimitMs = 10000;
    // An open stream that yields no payload for this long is treated like a failed open.
    static constexpr int kNoAudioMs = 10000;

    StreamSource();
    ~StreamSource() override;

    void setUrl(const QString& url) { m_url = url; }
    QString url() const { return m_url; }
    QString sourceName() const override { return m_url; }
    void setObserver(StreamSourceObserver* observer) { m_observer = observer; }
    // Under the source mutex: close the stream and open it again.
    void reset() override;

protected:
    bool openFirst() override;
    bool continueAfter(int readResult) override;
    int readStep() override;
    bool interruptRequested() override;

private:
    static constexpr int kNoAudio = -0x51414e41;  // not an FFmpeg error code

    bool openStream();
    // Waits kRetryMs unless a stop is requested.
    void waitBeforeRetry();

    QString m_url;
    StreamSourceObserver* m_observer = nullptr;
    // Blocking calls are aborted after this steady-clock time (0: no limit), while opening and until
    // the first payload came out. Set by whichever thread opens (reading thread, or reset's caller).
    std::atomic<int64_t> m_deadlineUs{0};
};
