#pragma once
// The PC's default playback endpoint. The sound server's thread asks the observer to fill each
// buffer it wants (onFill); whatever the observer leaves untouched plays as silence.
// Threads: start, stop, drain on the owner's thread; onOpened/onClosed on the owner's thread,
// onFill on the sound server's thread (it must not call start or stop).

#include <QString>
#include <memory>

#include "platform/audio/PulseAudioFormat.h"

class PulseAudioPlayback;
class PulseLoop;
struct pa_stream;

class PulseAudioPlaybackObserver {
public:
    virtual ~PulseAudioPlaybackObserver() = default;
    // The format is known; no buffer was asked for yet.
    virtual void onOpened(PulseAudioPlayback* render) { (void)render; }
    // Also after a failed start.
    virtual void onClosed(PulseAudioPlayback* render) { (void)render; }
    // buffer holds byteCount bytes (frames sample frames) of silence to overwrite.
    virtual void onFill(PulseAudioPlayback* render, uint8_t* buffer, int frames, int byteCount) {
        (void)render;
        (void)buffer;
        (void)frames;
        (void)byteCount;
    }
};

class PulseAudioPlayback {
public:
    static constexpr int kBufferMs = 200;

    PulseAudioPlayback();
    ~PulseAudioPlayback();  // stops
    PulseAudioPlayback(const PulseAudioPlayback&) = delete;
    PulseAudioPlayback& operator=(const PulseAudioPlayback&) = delete;

    void setObserver(PulseAudioPlaybackObserver* observer) { m_observer = observer; }
    // Plays to this sink instead of the default one (empty: default); before start.
    void setSink(const QString& name) { m_sink = name; }
    bool start();
    // Waits (up to timeoutMs) until everything written so far has been played.
    bool drain(int timeoutMs);
    void stop();
    bool isRunning() const { return m_stream != nullptr; }
    // Valid from onOpened until stop.
    PulseAudioFormat format() const { return m_format; }

private:
    bool _open();
    void close();
    static void streamState(pa_stream* stream, void* self);
    static void streamWrite(pa_stream* stream, size_t bytes, void* self);

    PulseAudioPlaybackObserver* m_observer = nullptr;
    QString m_sink;
    PulseAudioFormat m_format;
    std::unique_ptr<PulseLoop> m_loop;
    pa_stream* m_stream = nullptr;
};
