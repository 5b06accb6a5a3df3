#include "platform/audio/PulseAudioPlayback.h"

#include <QDebug>
#include <QThread>
#include <algorithm>
#include <cstring>

#include "core/RDLog.h"
#include "core/RDThread.h"
#include "platform/audio/PulseLoop.h"

namespace {

struct SinkLookup {
    PulseLoop* loop = nullptr;
    bool found = false;
    QByteArray name;
    pa_sample_spec sampleSpec{};
};

void serverInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* lookup = static_cast<SinkLookup*>(data);
    if (info && info->default_sink_name) {
        lookup->name = info->default_sink_name;
    }
    lookup->loop->signal();
}

void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* lookup = static_cast<SinkLookup*>(data);
    if (!eol && info) {
        lookup->found = true;
        lookup->sampleSpec = info->sample_spec;
    }
    if (eol) {
        lookup->loop->signal();
    }
}

void drained(pa_stream*, int, void* data) {
    static_cast<PulseLoop*>(data)->signal();
}

}  // namespace

PulseAudioPlayback::PulseAudioPlayback() = default;

PulseAudioPlayback::~PulseAudioPlayback() {
    stop();
}

bool PulseAudioPlayback::_open() {
    m_loop = std::make_unique<PulseLoop>();
    QString error;
    if (!m_loop->connect("Quorva Audio Manager player", &error)) {
        RDLOG("%s\n", qPrintable(error));
        return false;
    }
    PulseLoop& loop = *m_loop;
    loop.lock();
    SinkLookup lookup;
    lookup.loop = &loop;
    lookup.name = m_sink.toUtf8();
    if (lookup.name.isEmpty()) {
        loop.finish(pa_context_get_server_info(loop.context(), serverInfo, &lookup));
    }
    if (!lookup.name.isEmpty()) {
        loop.finish(
            pa_context_get_sink_info_by_name(loop.context(), lookup.name.constData(), sinkInfo, &lookup));
    }
    loop.unlock();
    if (!lookup.found) {
        RDLOG("no playback device \"%s\" on the sound server\n", lookup.name.constData());
        RDLOG("GetDefaultAudioEndpoint failure\n");
        return false;
    }
    m_sink = QString::fromUtf8(lookup.name);
    // Integer formats the converter writes directly; anything else is asked for as float.
    switch (lookup.sampleSpec.format) {
        case PA_SAMPLE_S16LE:
            m_format.sample = PulseAudioFormat::S16;
            break;
        case PA_SAMPLE_S32LE:
            m_format.sample = PulseAudioFormat::S32;
            break;
        default:
            m_format.sample = PulseAudioFormat::F32;
            break;
    }
    m_format.sampleRate = static_cast<int>(lookup.sampleSpec.rate);
    m_format.channels = std::clamp<int>(lookup.sampleSpec.channels, 1, 2);
    RDLOG(
        "capture format samplerate = %d, channels = %d, bits = %d, blockAlign = %d, bytes = %d, format = "
        "%x\n",
        m_format.sampleRate, m_format.channels, m_format.bitsPerSample(), m_format.blockAlign(),
        m_format.bytesPerSecond(), m_format.isFloat() ? 3 : 1);
    return true;
}

bool PulseAudioPlayback::start() {
    if (m_stream) {
        return true;
    }
    m_format = PulseAudioFormat();
    if (!_open()) {
        close();
        if (m_observer) {
            m_observer->onClosed(this);
        }
        return false;
    }
    if (m_observer) {
        m_observer->onOpened(this);
    }
    PulseLoop& loop = *m_loop;
    loop.lock();
    pa_sample_spec sampleSpec{};
    sampleSpec.format = m_format.sample == PulseAudioFormat::S16   ? PA_SAMPLE_S16LE
                        : m_format.sample == PulseAudioFormat::S32 ? PA_SAMPLE_S32LE
                                                                   : PA_SAMPLE_FLOAT32LE;
    sampleSpec.rate = static_cast<uint32_t>(m_format.sampleRate);
    sampleSpec.channels = static_cast<uint8_t>(m_format.channels);
    m_stream = pa_stream_new(loop.context(), "preview", &sampleSpec, nullptr);
    bool ok = m_stream != nullptr;
    if (ok) {
        pa_stream_set_state_callback(m_stream, &PulseAudioPlayback::streamState, this);
        pa_stream_set_write_callback(m_stream, &PulseAudioPlayback::streamWrite, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof(attr));
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferMs * 1000, &sampleSpec));
        const QByteArray sink = m_sink.toUtf8();
        ok = pa_stream_connect_playback(m_stream, sink.constData(), &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                        nullptr) >= 0 &&
             loop.waitStreamReady(m_stream);
    }
    if (!ok) {
        RDLOG("playing to \"%s\" failed: %s\n", qPrintable(m_sink), qPrintable(loop.lastError()));
        qDebug() << "start render failure";
    }
    loop.unlock();
    if (!ok) {
        close();
        if (m_observer) {
            m_observer->onClosed(this);
        }
        return false;
    }
    return true;
}

bool PulseAudioPlayback::drain(int timeoutMs) {
    if (!m_stream) {
        return false;
    }
    PulseLoop& loop = *m_loop;
    loop.lock();
    pa_operation* op = pa_stream_drain(m_stream, drained, &loop);
    loop.unlock();
    if (!op) {
        return false;
    }
    // The drain answer signals the loop; poll its state so that a dead server cannot hold us forever.
    const int64_t deadline = RDThread::steadyMs() + timeoutMs;
    bool done = false;
    while (!done && RDThread::steadyMs() < deadline) {
        loop.lock();
        done = pa_operation_get_state(op) != PA_OPERATION_RUNNING;
        loop.unlock();
        if (!done) {
            QThread::msleep(10);
        }
    }
    loop.lock();
    if (!done) {
        pa_operation_cancel(op);
    }
    pa_operation_unref(op);
    loop.unlock();
    return done;
}

void PulseAudioPlayback::stop() {
    const bool wasRunning = m_stream != nullptr;
    close();
    if (wasRunning && m_observer) {
        m_observer->onClosed(this);
    }
}

void PulseAudioPlayback::close() {
    if (!m_loop) {
        return;
    }
    m_loop->lock();
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_loop->unlock();
    m_loop.reset();
}

void PulseAudioPlayback::streamState(pa_stream*, void* self) {
    auto* render = static_cast<PulseAudioPlayback*>(self);
    if (render->m_loop) {
        render->m_loop->signal();
    }
}

void PulseAudioPlayback::streamWrite(pa_stream* stream, size_t bytes, void* self) {
    auto* render = static_cast<PulseAudioPlayback*>(self);
    const int blockAlign = std::max(1, render->m_format.blockAlign());
    void* buffer = nullptr;
    size_t granted = bytes;
    if (pa_stream_begin_write(stream, &buffer, &granted) < 0 || !buffer) {
        return;
    }
    granted -= granted % static_cast<size_t>(blockAlign);
    if (granted == 0) {
        pa_stream_cancel_write(stream);
        return;
    }
    std::memset(buffer, 0, granted);
    if (render->m_observer) {
        render->m_observer->onFill(render, static_cast<uint8_t*>(buffer),
                                   static_cast<int>(granted) / blockAlign, static_cast<int>(granted));
    }
    pa_stream_write(stream, buffer, granted, nullptr, 0, PA_SEEK_RELATIVE);
}
