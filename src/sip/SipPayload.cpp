#include "sip/SipPayload.h"

#include <QList>

#include "sip/SipAudioCodec.h"

SipPayload::SipPayload(const QString& name, int payloadType, int clockRate, int channels, const QString& fmtp,
                       int ptime)
    : m_name(name),
      m_payloadType(payloadType),
      m_clockRate(clockRate),
      m_channels(channels),
      m_fmtp(fmtp),
      m_ptime(ptime) {}

void SipPayload::assign(const SipPayload& other) {
    if (&other == this) {
        return;
    }
    m_name = other.m_name;
    m_payloadType = other.m_payloadType;
    m_clockRate = other.m_clockRate;
    m_channels = other.m_channels;
    m_fmtp = other.m_fmtp;
}

bool SipPayload::hasName(const QString& name) const {
    return !m_name.isEmpty() && m_name.compare(name, Qt::CaseInsensitive) == 0;
}

bool SipPayload::isAudio() const {
    return hasName("opus") || hasName("PCMU") || hasName("PCMA");
}

bool SipPayload::isVideo() const {
    return hasName("H264");
}

namespace {

template <typename Codec>
Codec* initialised(Codec* codec, const SipPayload& payload) {
    if (codec->init(payload) < 0) {
        codec->release();
        delete codec;
        return nullptr;
    }
    return codec;
}

}  // namespace

SipAudioDecoder* SipPayload::createDecoder() const {
    if (hasName("opus")) {
        return initialised<SipAudioDecoder>(new SipOpusDecoder, *this);
    }
    if (hasName("PCMU")) {
        return initialised<SipAudioDecoder>(new SipPCMUDecoder, *this);
    }
    if (hasName("PCMA")) {
        return initialised<SipAudioDecoder>(new SipPCMADecoder, *this);
    }
    return nullptr;
}

SipAudioEncoder* SipPayload::createEncoder() const {
    if (hasName("opus")) {
        return initialised<SipAudioEncoder>(new SipOpusEncoder, *this);
    }
    if (hasName("PCMU")) {
        return initialised<SipAudioEncoder>(new SipPCMUEncoder, *this);
    }
    if (hasName("PCMA")) {
        return initialised<SipAudioEncoder>(new SipPCMAEncoder, *this);
    }
    return nullptr;
}

SipPayloadList::SipPayloadList(const SipPayloadList& other) {
    for (const auto& item : other.m_items) {
        append(*item);
    }
}

SipPayloadList& SipPayloadList::operator=(const SipPayloadList& other) {
    if (&other != this) {
        m_items.clear();
        for (const auto& item : other.m_items) {
            append(*item);
        }
    }
    return *this;
}

SipPayload* SipPayloadList::append(const SipPayload& payload) {
    m_items.push_back(std::make_unique<SipPayload>(payload));
    return m_items.back().get();
}

SipPayload* SipPayloadList::findType(int payloadType) const {
    for (const auto& item : m_items) {
        if (item->payloadType() == payloadType) {
            return item.get();
        }
    }
    return nullptr;
}

SipPayload* SipPayloadList::findName(const QString& name) const {
    for (const auto& item : m_items) {
        if (item->hasName(name)) {
            return item.get();
        }
    }
    return nullptr;
}

SipPayloadList localAudioPayloads(const SipPayloadList* remote) {
    SipPayloadList local;
    if (!remote || remote->isEmpty()) {
        local.append(SipPayload(QStringLiteral("opus"), 102, 48000, 2,
                                QStringLiteral("useinbandfec=1; cbr=1; maxaveragebitrate=48000; "
                                               "maxplaybackrate=48000; ptime=20; minptime=10; maxptime=40; "
                                               "stereo=1")));
        local.append(SipPayload(QStringLiteral("PCMU"), 0, 8000, 1));
        local.append(SipPayload(QStringLiteral("PCMA"), 8, 8000, 1));
        return local;
    }
    QList<int> rates;
    for (int i = 0; i < remote->count(); ++i) {
        const SipPayload* entry = remote->at(i);
        const bool opus = entry->hasName("opus") && entry->clockRate() == 48000 && entry->channels() == 2;
        const bool g711 = (entry->hasName("PCMU") || entry->hasName("PCMA")) && entry->clockRate() == 8000 &&
                          entry->channels() == 1;
        if (opus || g711) {
            local.append(*entry);
            rates.append(entry->clockRate());
        }
    }
    // Telephone events at the rate of an accepted codec are accepted too (the digits are ignored),
    // so that a caller who sends them keeps its audio codec.
    for (int i = 0; i < remote->count() && !local.isEmpty(); ++i) {
        const SipPayload* entry = remote->at(i);
        if (entry->hasName("telephone-event") && rates.contains(entry->clockRate())) {
            local.append(*entry);
        }
    }
    return local;
}
