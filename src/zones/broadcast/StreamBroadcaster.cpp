#include "zones/broadcast/StreamBroadcaster.h"

StreamBroadcaster::StreamBroadcaster() = default;

StreamBroadcaster::~StreamBroadcaster() {
    stop();
}

void StreamBroadcaster::Forwarder::onStreamOpened(StreamSource*, const QString& url) {
    if (m_owner->m_streamObserver) {
        m_owner->m_streamObserver->onStreamOpened(m_owner, url);
    }
}

void StreamBroadcaster::Forwarder::onStreamOpenFailed(StreamSource*, const QString& url) {
    if (m_owner->m_streamObserver) {
        m_owner->m_streamObserver->onStreamOpenFailed(m_owner, url);
    }
}

int StreamBroadcaster::start(const QString& multicastIp, int port) {
    auto reader = std::make_unique<StreamSource>();
    reader->setUrl(m_url);
    reader->setLoops(m_loops);
    reader->setObserver(&m_forwarder);
    addReader(std::move(reader));
    return ZoneBroadcaster::start(multicastIp, port);
}
