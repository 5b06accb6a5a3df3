#pragma once
// Live audio from a remote talker (a browser's microphone over a WebSocket): takes the talk's binary
// frames (TalkFrame.h) as they arrive, keeps a small jitter buffer, and hands out 16-bit PCM in 20 ms
// frames on a steady clock to the zones that pull it, each at its own pace (one talk feeds several
// zones). A missing frame is concealed (Opus loss concealment, or silence for PCM); a frame that
// comes after its turn is dropped. The talk ends when the peer says so (what is buffered is played
// out first), when it is aborted, or when no frame was accepted for quietEndMs.
// Nothing here grows with what a peer sends: the buffer has a fixed number of fixed-size places and
// every frame that does not fit the talk's format is dropped and counted.
// Threads: pushFrame, finish and abort on the connection's thread; pull and nextDueUs on the zones'
// send threads (each with its own Cursor); the rest on any thread. One mutex guards all of it (innermost
// lock); the data notifier is called without it.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "media/AudioLevel.h"
#include "media/TalkFrame.h"

class LiveAudioInput {
public:
    struct Options {
        int targetMs = 60;       // buffered before the first frame is handed out (latency vs. jitter)
        int maxMs = 200;         // buffered beyond this: the oldest frames are dropped back to targetMs
        int quietEndMs = 2000;   // no frame accepted for this long ends the talk
        int maxJumpFrames = 50;  // a sequence further from the current ones is not believed (at first)
    };

    enum class PushResult {
        Accepted,
        Duplicate,  // that sequence number is already buffered
        Late,       // its turn has passed
        Malformed,  // bad header, another codec, wrong size, not a 20 ms Opus packet, impossible sequence
                    // number (followed once three frames in a row agree on it)
        Ended,      // the talk is over
    };

    enum class EndReason {
        None,     // still going
        Stopped,  // the peer said stop (finish) and everything buffered was handed out
        Quiet,    // nothing accepted for quietEndMs
        Aborted,  // abort: the connection closed or the talk was taken over
    };

    enum class PullStatus { Frame, NotDue, Ended };

    // One consumer's place in the talk (a zone). Starts at the frame that is due when it first pulls.
    struct Cursor {
        int64_t nextSlot = -1;
    };

    // One 20 ms frame handed out.
    struct Frame {
        std::vector<int16_t> pcm;        // interleaved, frameSamples() x channels() samples
        int64_t slot = 0;                // 0 for the first frame of the talk, +1 per 20 ms
        bool concealed = false;          // made up for a missing frame
        uint32_t sequence = 0;           // of the frame played (or the one that was missing)
        uint32_t senderTimestampMs = 0;  // of the frame played (0 when concealed)
        int64_t arrivalUs = 0;           // when it arrived (0 when concealed)
    };

    struct Stats {
        int64_t accepted = 0;
        int64_t duplicates = 0;
        int64_t late = 0;
        int64_t malformed = 0;
        int64_t overflowDropped = 0;  // buffered frames dropped to keep the delay bounded
        int64_t concealed = 0;        // frames made up for missing ones
        int64_t played = 0;           // frames handed out (the first time), concealed or not
        int64_t decodeErrors = 0;     // Opus packets the decoder refused (concealed instead)
        int64_t jumpsFollowed = 0;    // times the sender's numbering jumped and was followed
        int buffered = 0;             // frames waiting now
        double jitterMs = 0.0;        // interarrival jitter against the sender's timestamps (RFC 3550)
    };

    // The steady clock (microseconds) that all default times below use.
    static int64_t clockUs();

    // format must be valid (TalkFrame::Format::isValid); otherwise, or when the Opus decoder cannot
    // be made, isValid() is false, error() says why, and every frame is refused. startedUs starts the
    // quiet timer.
    explicit LiveAudioInput(const TalkFrame::Format& format, const Options& options, int64_t startedUs);
    explicit LiveAudioInput(const TalkFrame::Format& format) : LiveAudioInput(format, Options(), clockUs()) {}
    ~LiveAudioInput();
    LiveAudioInput(const LiveAudioInput&) = delete;
    LiveAudioInput& operator=(const LiveAudioInput&) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    const TalkFrame::Format& format() const { return m_format; }
    // What is handed out: Opus is decoded at 48 kHz, PCM keeps its rate; channels as sent.
    int sampleRate() const { return m_format.sampleRate; }
    int channels() const { return m_format.channels; }
    int frameSamples() const { return m_format.frameSamples(); }

    // One binary message from the peer, received at nowUs.
    PushResult pushFrame(const uint8_t* data, int size, int64_t nowUs);
    PushResult pushFrame(const uint8_t* data, int size) { return pushFrame(data, size, clockUs()); }
    // The peer said stop: nothing more is accepted; consumers get what is buffered, then Ended.
    void finish();
    // Ends at once (connection closed, talk taken over); buffered frames are dropped.
    void abort();
    // The quiet timer starts no earlier than untilUs (a chime plays before the talk, and the talker
    // may wait for it to end before speaking).
    void holdQuietUntil(int64_t untilUs);

    // The next frame for this consumer if it is due at nowUs.
    PullStatus pull(Cursor& cursor, int64_t nowUs, Frame* frame);
    PullStatus pull(Cursor& cursor, Frame* frame) { return pull(cursor, clockUs(), frame); }
    // When pull will next have something to say for this consumer (a frame, or the end by quiet):
    // a steady-clock time in microseconds, possibly in the past.
    int64_t nextDueUs(const Cursor& cursor, int64_t nowUs) const;

    // Ended for everyone: stopped and played out, quiet, or aborted. nowUs checks the quiet timer.
    bool isEnded(int64_t nowUs);
    EndReason endReason() const;

    // Peak and RMS of the audio received (decoded, not concealed) since the last call.
    AudioLevel takeLevel();
    Stats stats() const;

    // Called after a frame was accepted before playing began, and when the talk finishes or ends,
    // so that a waiting consumer looks again. Set before frames arrive.
    void setDataNotifier(std::function<void()> notifier);

private:
    struct Place;
    class Decoder;

    static constexpr int kFramesToFollowJump = 3;

    PushResult acceptLocked(const uint8_t* data, int size, int64_t nowUs);
    void refuseLocked(const char* why, int size);
    bool followJumpLocked(uint32_t sequence);
    void storeLocked(const TalkFrame::Header& header, const uint8_t* payload, int64_t nowUs);
    bool checkQuietLocked(int64_t nowUs);
    void endLocked(EndReason reason);
    bool validPayloadLocked(const TalkFrame::Header& header, const uint8_t* payload) const;
    void trimLocked();
    void updateJitterLocked(uint32_t senderMs, int64_t nowUs);
    // Enough is buffered (or waited for) to begin playing.
    bool readyLocked(int64_t nowUs) const;
    int64_t dueUsLocked(int64_t slot) const { return m_anchorUs + slot * TalkFrame::kFrameMs * 1000; }
    // Decodes or conceals the next slot into the ring of produced frames.
    void produceOneLocked();
    void dropPlaceLocked(uint32_t sequence);
    int64_t endSlotLocked() const;
    int64_t dueSlotLocked(int64_t nowUs) const;
    int64_t quietDeadlineLocked() const;
    int bufferedLocked() const;
    void notify();

    const TalkFrame::Format m_format;
    const Options m_options;
    const int m_capacity;  // places in the jitter buffer (maxMs / 20)
    const int m_target;    // frames buffered before playing begins
    QString m_error;

    mutable std::mutex m_mutex;
    std::vector<Place> m_places;  // indexed by sequence modulo capacity
    std::unique_ptr<Decoder> m_decoder;
    bool m_haveFrames = false;  // a frame was accepted (m_nextSeq and m_newestSeq are set)
    uint32_t m_nextSeq = 0;     // sequence of the next slot to produce
    uint32_t m_newestSeq = 0;   // highest sequence accepted
    int m_jumpRun = 0;          // consecutive frames numbered far from the others
    uint32_t m_jumpLast = 0;
    int64_t m_firstArrivalUs = 0;
    int64_t m_lastActivityUs = 0;  // start, then the last frame accepted
    int64_t m_quietHeldUntilUs = 0;
    bool m_anchored = false;
    int64_t m_anchorUs = 0;  // when slot 0 is due (set by the first pull once ready)
    int64_t m_nextSlot = 0;  // next slot to produce
    bool m_finishing = false;
    EndReason m_endReason = EndReason::None;
    std::vector<Frame> m_ring;  // the last produced frames, slot % ring size
    AudioLevelMeter m_meter;
    Stats m_stats;
    bool m_haveTransit = false;
    uint32_t m_lastSenderMs = 0;
    int64_t m_lastArrivalUs = 0;
    double m_jitterUs = 0.0;
    std::function<void()> m_notifier;
};
