#include "platform/audio/PulseLoop.h"

PulseLoop::~PulseLoop() {
    if (!m_mainloop) {
        return;
    }
    lock();
    disarmDeadline();
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    unlock();
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
}

void PulseLoop::contextState(pa_context* context, void* self) {
    auto* loop = static_cast<PulseLoop*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        loop->m_ready = true;
    } else if (!PA_CONTEXT_IS_GOOD(state) && loop->m_ready) {
        loop->m_ready = false;
        if (loop->m_lost) {
            loop->m_lost();
        }
    }
    loop->signal();
}

void PulseLoop::deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* loop = static_cast<PulseLoop*>(self);
    loop->m_timedOut = true;
    loop->signal();
}

void PulseLoop::armDeadline() {
    disarmDeadline();
    m_timedOut = false;
    m_deadline = pa_context_rttime_new(
        m_context, pa_rtclock_now() + static_cast<pa_usec_t>(PulseAudioDevices::kAnswerTimeoutMs) * 1000,
        &PulseLoop::deadlinePassed, this);
}

void PulseLoop::disarmDeadline() {
    if (m_deadline) {
        pa_threaded_mainloop_get_api(m_mainloop)->time_free(m_deadline);
        m_deadline = nullptr;
    }
}

bool PulseLoop::connect(const char* clientName, QString* error) {
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop) {
        *error = QStringLiteral("cannot create the sound-server main loop");
        return false;
    }
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), clientName);
    if (!m_context) {
        *error = QStringLiteral("cannot create a sound-server context");
        return false;
    }
    pa_context_set_state_callback(m_context, &PulseLoop::contextState, this);
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        *error = QStringLiteral("cannot start the sound-server main loop");
        return false;
    }
    lock();
    armDeadline();
    bool ok = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    while (ok) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY) {
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state) || m_timedOut) {
            ok = false;
            break;
        }
        wait();
    }
    disarmDeadline();
    if (!ok) {
        *error = QStringLiteral("cannot connect to the sound server: ") +
                 (m_timedOut ? QStringLiteral("no answer") : lastError());
    }
    unlock();
    return ok;
}

bool PulseLoop::finish(pa_operation* op) {
    if (!op) {
        return false;
    }
    armDeadline();
    bool ok = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) || m_timedOut) {
            pa_operation_cancel(op);
            ok = false;
            break;
        }
        wait();
    }
    disarmDeadline();
    pa_operation_unref(op);
    return ok;
}

QString PulseLoop::lastError() const {
    return QString::fromUtf8(pa_strerror(m_context ? pa_context_errno(m_context) : PA_ERR_UNKNOWN));
}

bool PulseLoop::waitStreamReady(pa_stream* stream) {
    armDeadline();
    bool ok = false;
    while (true) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            ok = true;
            break;
        }
        if (!PA_STREAM_IS_GOOD(state) || m_timedOut) {
            break;
        }
        wait();
    }
    disarmDeadline();
    return ok;
}
