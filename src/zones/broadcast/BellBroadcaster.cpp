#include "zones/broadcast/BellBroadcaster.h"

BellBroadcaster::BellBroadcaster() = default;

BellBroadcaster::~BellBroadcaster() {
    stop();
}

void BellBroadcaster::Forwarder::onFileOpened(BellSource*, const QString& path) {
    if (m_owner->m_fileObserver) {
        m_owner->m_fileObserver->onFileOpened(m_owner, path);
    }
}

void BellBroadcaster::Forwarder::onFileOpenFailed(BellSource*, const QString& path) {
    if (m_owner->m_fileObserver) {
        m_owner->m_fileObserver->onFileOpenFailed(m_owner, path);
    }
}

int BellBroadcaster::start(const QString& multicastIp, int port) {
    auto reader = std::make_unique<BellSource>();
    reader->setPath(m_path);
    reader->setLoops(m_loops);
    reader->setDuration(m_duration);
    reader->setObserver(&m_forwarder);
    addReader(std::move(reader));
    return ZoneBroadcaster::start(multicastIp, port);
}
