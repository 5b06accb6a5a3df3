#pragma once
// Skeleton of the sources with a reading thread of their own (file, playlist, stream): the thread
// fills a short queue of payloads, readPacket releases them paced by the clock (the first at once,
// each later one when the durations released so far have elapsed; a backlog after a pause in the
// supply is released at once until the schedule is met again).
// Threads: setters, start, stop on the owner's thread before/after the reading thread runs;
// readPacket, nextDueUs on the zone's send thread; isFinished anywhere.

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/RDThread.h"
#include "media/AudioPacketQueue.h"
#include "media/ZoneCodec.h"
#include "zones/sources/AudioSource.h"

class ThreadedSource;
class MediaFile;

// The reading thread: runs the source's doRead.
class SourceReaderThread : public RDThread {
public:
    explicit SourceReaderThread(ThreadedSource* source) : m_source(source) {}

protected:
    void run() override;

private:
    ThreadedSource* m_source;
};

class ThreadedSource : public AudioSource {
public:
    ~ThreadedSource() override;

    bool start() override;
    void stop() override;
    bool isFinished() const override { return m_finished.load(); }
    // Finished without a payload ever taken from it, and not because it was stopped.
    bool hasFailed() const override { return m_failed.load(); }
    AudioPacketPtr readPacket() override;
    int64_t nextDueUs() const override;
    bool notifiesData() const override { return true; }
    void setCodec(int codec) override { m_codec = codec; }
    int codec() const override { return m_codec; }

    // -1 forever, 0 no further passes, n further passes. Before start.
    void setLoops(int loops) { m_loops.store(loops); }
    int loops() const { return m_loops.load(); }
    // Stop once more than this many seconds were played; 0 or less: no limit. Before start.
    void setDuration(double seconds) { m_duration = seconds; }
    double duration() const { return m_duration; }
    double playedSeconds() const { return m_played.load(); }
    int queueLimit() const { return m_queueLimit; }
    int queuedPackets() const { return m_queue.count(); }
    // The reading thread is running.
    bool isReading() const { return m_thread.isRunning(); }

    // The reading thread's body (skeleton shared by every threaded source).
    void doRead();

protected:
    ThreadedSource(int queueLimit, const QString& threadName);

    // Reading thread, under the source mutex: open the first source.
    virtual bool openFirst() = 0;
    // Reading thread: the read returned end of file or an error; true to read on.
    virtual bool continueAfter(int readResult) = 0;
    // Under the source mutex: close whatever is open.
    virtual void closeSource();
    // Reading thread, under the source mutex: read one demuxed packet into the queue. Returns 0, or the
    // negative result that continueAfter then handles.
    virtual int readStep();
    // Reading thread: the next payload taken is due at once and the ones after it are paced from
    // there, so that a backlog left by a gap in the supply is not sent as a burst.
    void restartPacing();

    bool stopRequested() const { return m_thread.isStopped(); }
    // Reading thread, polled inside blocking FFmpeg calls: true aborts them. The owner's stop.
    virtual bool interruptRequested() { return stopRequested(); }
    // Sleeps up to ms unless stopped or woken (by readPacket taking a payload).
    bool waitForRoom(int ms) { return m_thread.sleepUnlessStopped(ms); }
    // Opens path into the media file, reporting why it failed in the log. timeoutUs (text, in
    // microseconds) bounds the network waits of a URL.
    bool openMedia(const QString& path, const char* timeoutUs = nullptr);
    // Queues the converter's tail at the end of a source.
    void flushMedia();
    // Tells the sender about data when the queue was empty at some push since refillsBefore.
    void notifyIfRefilled(uint64_t refillsBefore);

    std::recursive_mutex m_sourceMutex;
    AudioPacketQueue m_queue;
    std::unique_ptr<MediaFile> m_media;
    // Payloads queued since the current source was opened.
    int m_producedFromSource = 0;

private:
    const int m_queueLimit;
    SourceReaderThread m_thread;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_loops{0};
    double m_duration = 0.0;
    int m_codec = ZoneCodec::MPA;
    // Pacing, touched by the consumer; played is also read by the reading thread.
    int64_t m_startUs = -1;
    std::atomic<double> m_played{0.0};
    std::atomic<bool> m_restartPacing{false};
};
