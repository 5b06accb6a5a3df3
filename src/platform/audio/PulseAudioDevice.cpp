#include "platform/audio/PulseAudioDevice.h"

#include <QDebug>
#include <algorithm>
#include <cstring>

#include "core/RDLog.h"
#include "platform/audio/PulseLoop.h"

namespace {

// The server's sample format as ours; formats we do not take directly are asked for as float.
PulseAudioFormat::Sample sampleOf(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8:
            return PulseAudioFormat::U8;
        case PA_SAMPLE_S16LE:
            return PulseAudioFormat::S16;
        case PA_SAMPLE_S32LE:
            return PulseAudioFormat::S32;
        default:
            return PulseAudioFormat::F32;
    }
}

pa_sample_format_t serverFormat(PulseAudioFormat::Sample sample) {
    switch (sample) {
        case PulseAudioFormat::U8:
            return PA_SAMPLE_U8;
        case PulseAudioFormat::S16:
            return PA_SAMPLE_S16LE;
        case PulseAudioFormat::S32:
            return PA_SAMPLE_S32LE;
        default:
            return PA_SAMPLE_FLOAT32LE;
    }
}

struct Lookup {
    PulseLoop* loop = nullptr;
    bool found = false;
    QByteArray source;  // what to record from
    pa_sample_spec sampleSpec{};
};

void sourceFound(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    if (!eol && info) {
        lookup->found = true;
        lookup->source = info->name;
        lookup->sampleSpec = info->sample_spec;
    }
    if (eol) {
        lookup->loop->signal();
    }
}

void sinkFound(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    if (!eol && info && info->monitor_source_name) {
        lookup->found = true;
        lookup->source = info->monitor_source_name;
        lookup->sampleSpec = info->sample_spec;
    }
    if (eol) {
        lookup->loop->signal();
    }
}

}  // namespace

void PulseAudioDeviceDispatchThread::run() {
    m_device->dispatch();
}

PulseAudioDevice::PulseAudioDevice() {
    m_dispatch.setName(QStringLiteral("PulseAudioDeviceDispatchThread"));
}

PulseAudioDevice::~PulseAudioDevice() {
    stop();
}

void PulseAudioDevice::setDevice(const QString& id, int type) {
    m_id = id;
    m_type = type;
}

bool PulseAudioDevice::start() {
    if (m_dispatch.isRunning()) {
        return true;
    }
    m_format = PulseAudioFormat();
    if (!_open(false)) {
        close();
        qDebug() << "start capture failure";
        return false;
    }
    m_lostLogged = false;
    if (m_observer) {
        m_observer->onOpened(this);
    }
    m_dispatch.start();
    return true;
}

void PulseAudioDevice::stop() {
    const bool wasRunning = m_dispatch.isRunning();
    m_dispatch.stop();
    m_dispatch.wait();
    close();
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.clear();
        m_queuedBytes = 0;
    }
    if (wasRunning && m_observer) {
        m_observer->onClosed(this);
    }
}

bool PulseAudioDevice::_open(bool quiet) {
    m_lost.store(false);
    m_loop = std::make_unique<PulseLoop>();
    m_loop->setLostHandler([this] { markLost(); });
    QString error;
    if (!m_loop->connect("Quorva Audio Manager capture", &error)) {
        if (!quiet) {
            RDLOG("%s\n", qPrintable(error));
        }
        return false;
    }
    PulseLoop& loop = *m_loop;
    loop.lock();
    Lookup lookup;
    lookup.loop = &loop;
    const QByteArray name = m_id.toUtf8();
    pa_operation* op =
        m_type == 0
            ? pa_context_get_source_info_by_name(loop.context(), name.constData(), sourceFound, &lookup)
            : pa_context_get_sink_info_by_name(loop.context(), name.constData(), sinkFound, &lookup);
    loop.finish(op);
    if (!lookup.found) {
        loop.unlock();
        if (!quiet) {
            RDLOG("no %s \"%s\" on the sound server\n", m_type == 0 ? "source" : "sink", name.constData());
            RDLOG("GetDevice failure\n");
        }
        return false;
    }
    if (!m_format.isValid()) {  // the first open; a reopened device keeps the format it started with
        m_format.sample = sampleOf(lookup.sampleSpec.format);
        m_format.sampleRate = static_cast<int>(lookup.sampleSpec.rate);
        m_format.channels = std::min<int>(lookup.sampleSpec.channels, 2);  // the server mixes down the rest
        if (!quiet) {
            RDLOG(
                "capture format samplerate = %d, channels = %d, bits = %d, blockAlign = %d, bytes = %d, "
                "format = %x\n",
                m_format.sampleRate, m_format.channels, m_format.bitsPerSample(), m_format.blockAlign(),
                m_format.bytesPerSecond(), m_format.isFloat() ? 3 : 1);
        }
    }
    pa_sample_spec sampleSpec{};
    sampleSpec.format = serverFormat(m_format.sample);
    sampleSpec.rate = static_cast<uint32_t>(m_format.sampleRate);
    sampleSpec.channels = static_cast<uint8_t>(m_format.channels);
    m_stream = pa_stream_new(loop.context(), "capture", &sampleSpec, nullptr);
    bool ok = m_stream != nullptr;
    if (ok) {
        pa_stream_set_state_callback(m_stream, &PulseAudioDevice::streamState, this);
        pa_stream_set_read_callback(m_stream, &PulseAudioDevice::streamRead, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof(attr));  // server defaults, except the fragment
        attr.fragsize =
            static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(m_fragmentMs) * 1000, &sampleSpec));
        // The stream ends with its device instead of moving to another one (the zone's device is fixed).
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        ok = pa_stream_connect_record(m_stream, lookup.source.constData(), &attr, flags) >= 0 &&
             loop.waitStreamReady(m_stream);
    }
    if (!ok) {
        if (!quiet) {
            RDLOG("recording from \"%s\" failed: %s\n", lookup.source.constData(),
                  qPrintable(loop.lastError()));
            RDLOG("Initialize failure\n");
        }
        loop.unlock();
        return false;
    }
    if (!quiet) {
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(m_stream);
        RDLOG("audio client buffer frame = %d\n",
              granted ? static_cast<int>(granted->fragsize / pa_frame_size(&sampleSpec)) : 0);
    }
    loop.unlock();
    return true;
}

void PulseAudioDevice::close() {
    if (!m_loop) {
        return;
    }
    m_loop->lock();
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_loop->setLostHandler({});
    m_loop->unlock();
    m_loop.reset();
}

void PulseAudioDevice::markLost() {
    m_lost.store(true);
    m_dispatch.wake();
}

void PulseAudioDevice::streamState(pa_stream* stream, void* self) {
    auto* device = static_cast<PulseAudioDevice*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        device->markLost();
    }
    if (device->m_loop) {
        device->m_loop->signal();
    }
}

void PulseAudioDevice::streamRead(pa_stream* stream, size_t, void* self) {
    auto* device = static_cast<PulseAudioDevice*>(self);
    const size_t cap = static_cast<size_t>(device->m_format.bytesPerSecond()) * kMaxQueuedMs / 1000;
    bool queued = false;
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            break;
        }
        Chunk chunk;
        if (data) {
            const auto* begin = static_cast<const uint8_t*>(data);
            chunk.bytes.assign(begin, begin + bytes);
        } else {  // a hole in the recording: keep the time with silence
            chunk.bytes.assign(bytes, device->m_format.silenceByte());
        }
        pa_stream_drop(stream);
        std::lock_guard<std::mutex> lock(device->m_queueMutex);
        device->m_queuedBytes += chunk.bytes.size();
        device->m_queue.push_back(std::move(chunk));
        while (device->m_queuedBytes > cap && device->m_queue.size() > 1) {
            device->m_queuedBytes -= device->m_queue.front().bytes.size();
            device->m_queue.pop_front();
        }
        queued = true;
    }
    if (queued) {
        device->m_dispatch.wake();
    }
}

void PulseAudioDevice::dispatch() {
    const int blockAlign = std::max(1, m_format.blockAlign());
    while (!m_dispatch.isStopped()) {
        std::deque<Chunk> ready;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            ready.swap(m_queue);
            m_queuedBytes = 0;
        }
        for (const Chunk& chunk : ready) {
            if (m_observer) {
                const int bytes = static_cast<int>(chunk.bytes.size());
                m_observer->onData(this, chunk.bytes.data(), bytes / blockAlign, bytes);
            }
        }
        if (m_lost.load()) {
            reconnect();
        }
        if (ready.empty()) {
            const int64_t untilRetry = m_nextReconnectMs - RDThread::steadyMs();
            m_dispatch.sleepUnlessStopped(
                m_lost.load() ? static_cast<int>(std::clamp<int64_t>(untilRetry, 10, kReconnectMs)) : 1000);
        }
    }
}

void PulseAudioDevice::reconnect() {
    if (!m_lostLogged) {
        m_lostLogged = true;
        RDLOG("capture device \"%s\" (type %d) lost; the zone sends silence until it returns\n",
              qPrintable(m_id), m_type);
        close();
        m_nextReconnectMs = RDThread::steadyMs() + kReconnectMs;
        return;
    }
    if (RDThread::steadyMs() < m_nextReconnectMs) {
        return;
    }
    m_nextReconnectMs = RDThread::steadyMs() + kReconnectMs;
    close();
    if (_open(true)) {
        m_lostLogged = false;
        RDLOG("capture device \"%s\" (type %d) is back\n", qPrintable(m_id), m_type);
    } else {
        close();
        m_lost.store(true);
    }
}
