#include "zones/siptrunk/SipCallSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>

#include "core/RDLog.h"
#include "media/AVPacketConverter.h"
#include "rtp/RtpClock.h"
#include "sip/SipPayload.h"
#include "zones/siptrunk/SipTrunk.h"

SipCallSource::SipCallSource() = default;

SipCallSource::~SipCallSource() {
    stop();
}

void SipCallSource::setSipParams(const QString& server, int port, const QString& account,
                                 const QString& password, const QString& name, int expiry) {
    m_server = server;
    m_port = port > 0 ? port : 5060;
    m_account = account;
    m_password = password;
    m_name = name;
    m_expiry = expiry > 0 ? expiry : 3600;
}

bool SipCallSource::start() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
        m_queuedSeconds = 0.0;
        m_clock.reset();
    }
    m_finished.store(false);
    SipTrunk* manager = SipTrunk::instance();
    m_attached = manager && manager->attachStreamDevice(m_server, m_port, m_account, this);
    if (!m_attached) {
        RDLOG("%s@%s:%d: no single call to put on the zone\n", qPrintable(m_account), qPrintable(m_server),
              m_port);
    }
    return m_attached;
}

void SipCallSource::stop() {
    if (m_attached) {
        m_attached = false;
        if (SipTrunk* manager = SipTrunk::instance()) {
            if (!m_finished.load()) {
                manager->hangUpCalls(m_server, m_port, m_account);  // the zone stops: so does its call
            }
            manager->detachStreamDevice(m_server, m_port, m_account, this);
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_converter.reset();
    m_queue.clear();
    m_queuedSeconds = 0.0;
}

QString SipCallSource::sourceName() const {
    return QStringLiteral("SIP %1@%2").arg(m_account, m_server);
}

int SipCallSource::setAudioEncodePayload(const SipPayload* payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sendRate = payload && payload->clockRate() > 0 ? payload->clockRate() : 8000;
    m_sendChannels = payload && payload->channels() > 0 ? payload->channels() : 1;
    return 0;
}

int SipCallSource::setAudioDecodePayload(const SipPayload* payload) {
    if (!payload || payload->clockRate() <= 0) {
        return -1;
    }
    const int channels = payload->channels() > 0 ? payload->channels() : 1;
    AVCodecParameters* input =
        AVPacketConverter::createPcmParameters(PcmSampleFormat::S16, payload->clockRate(), channels);
    AVCodecParameters* output = AVPacketConverter::createOutputParameters(m_codec);
    auto converter = std::make_unique<AVPacketConverter>();
    const bool ok = converter->open(input, output);
    avcodec_parameters_free(&input);
    avcodec_parameters_free(&output);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ok) {
        RDLOG("%s@%s: %s/%d cannot be converted to codec %d\n", qPrintable(m_account), qPrintable(m_server),
              qPrintable(payload->name()), payload->clockRate(), m_codec);
        m_converter.reset();
        return -1;
    }
    m_converter = std::move(converter);
    return 0;
}

void SipCallSource::stopAudioDecode() {
    m_finished.store(true);
    notifyDataReady();  // the broadcaster drops the reader at its next look
}

SipStreamPacket* SipCallSource::readAudioPacket(int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return new SipStreamPacket(m_sendChannels * m_sendRate * ms * 2 / 1000);
}

int SipCallSource::writeAudio(const uint8_t* pcm, int bytes, uint32_t) {
    int produced = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_converter || bytes <= 0) {
            return 0;
        }
        if (m_queue.empty() && m_clock.isRunning() && RtpClock::nowUs() > m_clock.nextUs() + kGapMs * 1000) {
            m_clock.reset();  // the caller paused: start the clock again with this audio
        }
        m_converter->pushPcm(pcm, bytes);
        produced = drainConverter();
    }
    if (produced > 0) {
        notifyDataReady();
    }
    return bytes;
}

int SipCallSource::drainConverter() {
    int count = 0;
    AudioLevel level;
    while (AVPacket* encoded = m_converter->pop(&level)) {
        auto packet = std::make_unique<AudioPacket>();
        packet->codec = m_codec;
        packet->setData(encoded->data, encoded->size);
        packet->duration = AVPacketConverter::packetSeconds(encoded);
        packet->sampleRate = m_converter->outputSampleRate();
        packet->channels = m_converter->outputChannels();
        packet->level = level;
        av_packet_free(&encoded);
        m_queuedSeconds += packet->duration;
        m_queue.push_back(std::move(packet));
        ++count;
    }
    int dropped = 0;
    while (m_queue.size() > 1 && m_queuedSeconds * 1000.0 > kMaxBacklogMs) {
        m_queuedSeconds -= m_queue.front()->duration;
        m_queue.pop_front();
        ++dropped;
    }
    if (dropped > 0 && m_dropped.fetch_add(dropped) == 0) {
        RDLOG("%s@%s: call audio arrives faster than it is sent, oldest dropped\n", qPrintable(m_account),
              qPrintable(m_server));
    }
    return count;
}

AudioPacketPtr SipCallSource::readPacket() {
    const int64_t now = RtpClock::nowUs();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty()) {
        return nullptr;
    }
    if (m_clock.dueUs(now) > now) {
        return nullptr;
    }
    AudioPacketPtr packet = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedSeconds -= packet->duration;
    m_clock.played(packet->duration);
    return packet;
}

int64_t SipCallSource::nextDueUs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty()) {
        return -1;  // writeAudio wakes the sender
    }
    return m_clock.isRunning() ? m_clock.nextUs() : 0;
}
