#include "zones/broadcast/StreamBroadcaster.h"

RTPStreamMulticast::RTPStreamMulticast() = default;

RTPStreamMulticast::~RTPStreamMulticast() {
    stop();
}

void RTPStreamMulticast::Forwarder::onStreamOpened(RTPStreamAudioReader*, const QString& url) {
    if (m_owner->m_streamObserver) {
        m_owner->m_streamObserver->onStreamOpened(m_owner, url);
    }
}

void RTPStreamMulticast::Forwarder::onStreamOpenFailed(RTPStreamAudioReader*, const QString& url) {
    if (m_owner->m_streamObserver) {
        m_owner->m_streamObserver->onStreamOpenFailed(m_owner, url);
    }
}

int RTPStreamMulticast::start(const QString& multicastIp, int port) {
    auto reader = std::make_unique<RTPStreamAudioReader>();
    reader->setUrl(m_url);
    reader->setLoops(m_loops);
    reader->setObserver(&m_forwarder);
    addReader(std::move(reader));
    return RTPMulticast::start(multicastIp, port);
}
