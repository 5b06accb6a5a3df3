#include "zones/sources/CaptureSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/RDLog.h"
#include "media/AVPacketConverter.h"
#include "media/PulseAudioPcm.h"
#include "rtp/RtpClock.h"

CaptureSource::CaptureSource() = default;

CaptureSource::~CaptureSource() {
    stop();
}

bool CaptureSource::start() {
    stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
        m_queuedSeconds = 0.0;
        m_startUs = RtpClock::nowUs();
        m_anchorUs = -1;
        m_played = 0.0;
        m_silenceRun = 0;
        m_lastDataUs = 0;
        m_burstSeconds = 0.0;
        m_blockSeconds = 0.0;
    }
    m_device = std::make_unique<PulseAudioDevice>();
    m_device->setDevice(m_info.id, m_info.type);
    m_device->setObserver(this);
    if (!m_device->start()) {
        RDLOG("capture device \"%s\" (%s, type %d) cannot be opened\n", qPrintable(m_info.name),
              qPrintable(m_info.id), m_info.type);
        m_device.reset();
        return false;
    }
    bool converting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        converting = m_converter != nullptr;
    }
    if (!converting) {  // nothing could ever be sent: the zone must not look as if it ran
        stop();
        return false;
    }
    return true;
}

void CaptureSource::stop() {
    if (m_device) {
        m_device->stop();
        m_device.reset();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_queuedSeconds = 0.0;
}

bool CaptureSource::isDeviceLost() const {
    return m_device && m_device->isLost();
}

void CaptureSource::onOpened(PulseAudioDevice* device) {
    const PulseAudioFormat format = device->format();
    AVCodecParameters* input = AVPacketConverter::createPcmParameters(pcmFormatOf(format.sample),
                                                                      format.sampleRate, format.channels);
    AVCodecParameters* output = AVPacketConverter::createOutputParameters(m_codec);
    auto converter = std::make_unique<AVPacketConverter>();
    const bool ok = converter->open(input, output);
    avcodec_parameters_free(&input);
    avcodec_parameters_free(&output);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input = format;
    if (ok) {
        m_converter = std::move(converter);
    } else {
        RDLOG("capture of \"%s\" cannot be converted to codec %d\n", qPrintable(m_info.id), m_codec);
        m_converter.reset();
    }
}

void CaptureSource::onClosed(PulseAudioDevice*) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_converter.reset();
}

int CaptureSource::drainConverter() {
    int count = 0;
    while (AVPacket* encoded = m_converter->pop()) {
        auto packet = std::make_unique<AudioPacket>();
        packet->codec = m_codec;
        packet->setData(encoded->data, encoded->size);
        packet->duration = AVPacketConverter::packetSeconds(encoded);
        packet->sampleRate = m_converter->outputSampleRate();
        packet->channels = m_converter->outputChannels();
        av_packet_free(&encoded);
        m_queuedSeconds += packet->duration;
        m_queue.push_back(std::move(packet));
        ++count;
    }
    return count;
}

void CaptureSource::onData(PulseAudioDevice*, const uint8_t* bytes, int frames, int byteCount) {
    int produced = 0;
    const int64_t now = RtpClock::nowUs();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_converter) {
            return;  // nothing to convert with: dropped
        }
        const double seconds =
            m_input.sampleRate > 0 ? static_cast<double>(frames) / m_input.sampleRate : 0.0;
        // Audio that arrives much faster than it plays is part of one block.
        const bool sameBlock = static_cast<double>(now - m_lastDataUs) < 0.5 * seconds * 1e6;
        m_burstSeconds = sameBlock ? m_burstSeconds + seconds : seconds;
        m_lastDataUs = now;
        m_blockSeconds = std::max(m_burstSeconds, m_blockSeconds - 0.5 * seconds);
        m_converter->pushPcm(bytes, byteCount);
        produced = drainConverter();
        m_dataSinceSilence = true;
    }
    if (produced > 0) {
        notifyDataReady();
    }
}

bool CaptureSource::insertSilence() {
    if (!m_converter || m_converter->outputSampleRate() <= 0 || !m_input.isValid()) {
        return false;
    }
    // One output payload's worth of input, a frame more for the resampler's rounding.
    const int frames = static_cast<int>(std::ceil(static_cast<double>(m_converter->frameSamples()) *
                                                  m_input.sampleRate / m_converter->outputSampleRate())) +
                       1;
    const std::vector<uint8_t> zeros(static_cast<size_t>(frames) * m_input.blockAlign(),
                                     m_input.silenceByte());
    for (int attempt = 0; attempt < 4 && m_queue.empty(); ++attempt) {
        m_converter->pushPcm(zeros.data(), static_cast<int>(zeros.size()));
        drainConverter();
    }
    return !m_queue.empty();
}

int64_t CaptureSource::lateUs() const {
    return kLateMs * 1000 + std::llround(m_blockSeconds * 1e6);
}

double CaptureSource::maxBacklogSeconds() const {
    return kMaxBacklogMs / 1000.0 + 2.0 * m_blockSeconds;
}

void CaptureSource::dropBacklog() {
    if (m_queuedSeconds <= maxBacklogSeconds()) {
        return;
    }
    int dropped = 0;
    double droppedSeconds = 0.0;
    while (m_queue.size() > 1 && m_queuedSeconds * 1e6 > static_cast<double>(lateUs())) {
        droppedSeconds += m_queue.front()->duration;
        m_queuedSeconds -= m_queue.front()->duration;
        m_queue.pop_front();
        ++dropped;
    }
    m_droppedPayloads.fetch_add(dropped);
    RDLOG("capture of \"%s\" is ahead of the send clock: %d ms dropped\n", qPrintable(m_info.id),
          static_cast<int>(std::lround(droppedSeconds * 1000.0)));
}

AudioPacketPtr CaptureSource::readPacket() {
    const int64_t now = RtpClock::nowUs();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_anchorUs < 0) {
        if (m_queue.empty() && now < m_startUs + kStartWaitMs * 1000) {
            return nullptr;
        }
        m_anchorUs = now;  // the first payload leaves as soon as there is one (or silence is due)
        m_played = 0.0;
    }
    const int64_t due = dueUs();
    if (due > now) {
        return nullptr;
    }
    dropBacklog();
    if (m_queue.empty()) {
        if (now < due + lateUs() || !insertSilence()) {
            return nullptr;
        }
        if (m_silenceRun == 0) {
            RDLOG("capture of \"%s\" is behind the send clock: sending silence in its place\n",
                  qPrintable(m_info.id));
        }
        ++m_silenceRun;
        m_dataSinceSilence = false;
        m_silentPayloads.fetch_add(1);
    } else if (m_silenceRun > 0 && m_dataSinceSilence) {
        RDLOG("capture of \"%s\" supplies again after %d payloads of silence\n", qPrintable(m_info.id),
              m_silenceRun);
        m_silenceRun = 0;
    }
    AudioPacketPtr packet = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedSeconds -= packet->duration;
    m_played += packet->duration;
    return packet;
}

int64_t CaptureSource::nextDueUs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_anchorUs < 0) {
        return m_queue.empty() ? m_startUs + kStartWaitMs * 1000 : 0;
    }
    const int64_t due = dueUs();
    return m_queue.empty() ? due + lateUs() : due;
}

int64_t CaptureSource::dueUs() const {
    return m_anchorUs + std::llround(m_played * 1e6 / m_clockScale);
}

double CaptureSource::backlogSeconds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queuedSeconds;
}

void CaptureSource::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_converter) {
        m_converter->clearOutput();
    }
    m_queue.clear();
    m_queuedSeconds = 0.0;
}
