#pragma once
// A capture endpoint (type 0: a source such as a microphone) or the loopback of a playback endpoint
// (type 1: the monitor of a sink), delivering interleaved PCM to its observer. The sound server's
// thread only copies captured buffers into a queue; the dispatch thread hands them to the observer.
// A device that disappears while running (unplugged, server restarted) is logged, looked for again
// every second and resumes in the format it started with.
// Threads: setters, start, stop on the owner's thread; observer onOpened/onClosed on the owner's
// thread, onData on the dispatch thread.

#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/RDThread.h"
#include "platform/audio/PulseAudioFormat.h"

class PulseAudioDevice;
class PulseLoop;
struct pa_stream;

class PulseAudioDeviceObserver {
public:
    virtual ~PulseAudioDeviceObserver() = default;
    virtual void onOpened(PulseAudioDevice* device) { (void)device; }
    virtual void onClosed(PulseAudioDevice* device) { (void)device; }
    virtual void onData(PulseAudioDevice* device, const uint8_t* bytes, int frames, int byteCount) {
        (void)device;
        (void)bytes;
        (void)frames;
        (void)byteCount;
    }
};

class PulseAudioDeviceDispatchThread : public RDThread {
public:
    explicit PulseAudioDeviceDispatchThread(PulseAudioDevice* device) : m_device(device) {}

protected:
    void run() override;

private:
    PulseAudioDevice* m_device;
};

class PulseAudioDevice {
public:
    // Captured audio waiting for the observer is capped at this much; older buffers are dropped.
    static constexpr int kMaxQueuedMs = 2000;
    static constexpr int kReconnectMs = 1000;

    PulseAudioDevice();
    ~PulseAudioDevice();  // stops
    PulseAudioDevice(const PulseAudioDevice&) = delete;
    PulseAudioDevice& operator=(const PulseAudioDevice&) = delete;

    void setDevice(const QString& id, int type);
    QString id() const { return m_id; }
    int type() const { return m_type; }
    void setObserver(PulseAudioDeviceObserver* observer) { m_observer = observer; }
    // Samples per buffer delivered by the server, as asked for (default 10 ms); before start.
    void setFragmentMs(int ms) { m_fragmentMs = ms; }

    // Opens the endpoint and starts delivering; false (logged) when it cannot be opened.
    bool start();
    void stop();
    // Valid from onOpened until stop.
    PulseAudioFormat format() const { return m_format; }
    // The endpoint is gone and being looked for.
    bool isLost() const { return m_lost.load(); }

private:
    friend class PulseAudioDeviceDispatchThread;
    struct Chunk {
        std::vector<uint8_t> bytes;
    };

    // quiet: a reconnect attempt, whose failures are not logged again.
    bool _open(bool quiet);
    void close();
    void dispatch();
    void reconnect();
    static void streamState(pa_stream* stream, void* self);
    static void streamRead(pa_stream* stream, size_t bytes, void* self);
    void markLost();

    QString m_id;
    int m_type = 0;
    int m_fragmentMs = 10;
    PulseAudioDeviceObserver* m_observer = nullptr;
    PulseAudioFormat m_format;
    std::unique_ptr<PulseLoop> m_loop;
    pa_stream* m_stream = nullptr;
    std::atomic<bool> m_lost{false};
    bool m_lostLogged = false;
    int64_t m_nextReconnectMs = 0;

    std::mutex m_queueMutex;
    std::deque<Chunk> m_queue;
    size_t m_queuedBytes = 0;
    PulseAudioDeviceDispatchThread m_dispatch{this};
};
