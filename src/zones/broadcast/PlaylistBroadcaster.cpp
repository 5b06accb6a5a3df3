#include "zones/broadcast/PlaylistBroadcaster.h"

PlaylistBroadcaster::PlaylistBroadcaster() = default;

PlaylistBroadcaster::~PlaylistBroadcaster() {
    stop();
}

void PlaylistBroadcaster::Forwarder::onFileOpened(PlaylistSource*, int index, const QString& path) {
    if (m_owner->m_filesObserver) {
        m_owner->m_filesObserver->onFileOpened(m_owner, index, path);
    }
}

void PlaylistBroadcaster::Forwarder::onFileOpenFailed(PlaylistSource*, int index, const QString& path) {
    if (m_owner->m_filesObserver) {
        m_owner->m_filesObserver->onFileOpenFailed(m_owner, index, path);
    }
}

int PlaylistBroadcaster::start(const QString& multicastIp, int port) {
    auto reader = std::make_unique<PlaylistSource>();
    reader->setFiles(m_files);
    reader->setLoops(m_loops);
    reader->setObserver(&m_forwarder);
    addReader(std::move(reader));
    return ZoneBroadcaster::start(multicastIp, port);
}

bool PlaylistBroadcaster::playFrom(int index) {
    RDLockGuard guard(m_mutex);
    bool any = false;
    for (auto& reader : m_readers) {
        if (auto* playlist = dynamic_cast<PlaylistSource*>(reader.get())) {
            any = playlist->playFrom(index) || any;
        }
    }
    return any;
}
