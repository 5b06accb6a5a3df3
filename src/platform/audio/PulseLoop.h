#pragma once
// Engine-internal (names libpulse types; include only from .cpp files of this folder): one threaded
// main loop with a context connected to the sound server. Its thread runs every stream callback.
// Threads: create, connect and destroy on the owner's thread, never from a callback; lock() guards
// every use of the context or its streams from other threads.

#include <pulse/pulseaudio.h>

#include <QString>
#include <functional>

#include "platform/audio/PulseAudioDevices.h"

class PulseLoop {
public:
    PulseLoop() = default;
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // Starts the loop thread and connects (never spawns a server). False with *error set otherwise.
    bool connect(const char* clientName, QString* error);
    // Called on the loop thread when a connected context fails (server gone).
    void setLostHandler(std::function<void()> handler) { m_lost = std::move(handler); }

    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    pa_context* context() const { return m_context; }
    void lock() { pa_threaded_mainloop_lock(m_mainloop); }
    void unlock() { pa_threaded_mainloop_unlock(m_mainloop); }
    // Under the lock: sleep until a callback signals.
    void wait() { pa_threaded_mainloop_wait(m_mainloop); }
    void signal() { pa_threaded_mainloop_signal(m_mainloop, 0); }
    // Under the lock: waits for op to finish and releases it; false when the context failed meanwhile
    // or the server did not answer in time.
    bool finish(pa_operation* op);
    QString lastError() const;
    // Under the lock: waits until the stream is ready; false when it failed or no answer came in time.
    bool waitStreamReady(pa_stream* stream);

private:
    static void contextState(pa_context* context, void* self);
    static void deadlinePassed(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                               void* self);
    // Under the lock: from now on waits end after kAnswerTimeoutMs.
    void armDeadline();
    void disarmDeadline();

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    bool m_ready = false;
    bool m_timedOut = false;
    pa_time_event* m_deadline = nullptr;
    std::function<void()> m_lost;
};
