#include "zones/broadcast/BellBroadcaster.h"

RTPFileMulticast::RTPFileMulticast() = default;

RTPFileMulticast::~RTPFileMulticast() {
    stop();
}

void RTPFileMulticast::Forwarder::onFileOpened(RTPFileAudioReader*, const QString& path) {
    if (m_owner->m_fileObserver) {
        m_owner->m_fileObserver->onFileOpened(m_owner, path);
    }
}

void RTPFileMulticast::Forwarder::onFileOpenFailed(RTPFileAudioReader*, const QString& path) {
    if (m_owner->m_fileObserver) {
        m_owner->m_fileObserver->onFileOpenFailed(m_owner, path);
    }
}

int RTPFileMulticast::start(const QString& multicastIp, int port) {
    auto reader = std::make_unique<RTPFileAudioReader>();
    reader->setPath(m_path);
    reader->setLoops(m_loops);
    reader->setDuration(m_duration);
    reader->setObserver(&m_forwarder);
    addReader(std::move(reader));
    return RTPMulticast::start(multicastIp, port);
}
