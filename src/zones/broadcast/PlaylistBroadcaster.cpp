#include "zones/broadcast/PlaylistBroadcaster.h"

RTPFilesMulticast::RTPFilesMulticast() = default;

RTPFilesMulticast::~RTPFilesMulticast() {
    stop();
}

void RTPFilesMulticast::Forwarder::onFileOpened(RTPFilesAudioReader*, int index, const QString& path) {
    if (m_owner->m_filesObserver) {
        m_owner->m_filesObserver->onFileOpened(m_owner, index, path);
    }
}

void RTPFilesMulticast::Forwarder::onFileOpenFailed(RTPFilesAudioReader*, int index, const QString& path) {
    if (m_owner->m_filesObserver) {
        m_owner->m_filesObserver->onFileOpenFailed(m_owner, index, path);
    }
}

int RTPFilesMulticast::start(const QString& multicastIp, int port) {
    auto reader = std::make_unique<RTPFilesAudioReader>();
    reader->setFiles(m_files);
    reader->setLoops(m_loops);
    reader->setObserver(&m_forwarder);
    addReader(std::move(reader));
    return RTPMulticast::start(multicastIp, port);
}

bool RTPFilesMulticast::playFrom(int index) {
    RDLockGuard guard(m_mutex);
    bool any = false;
    for (auto& reader : m_readers) {
        if (auto* playlist = dynamic_cast<RTPFilesAudioReader*>(reader.get())) {
            any = playlist->playFrom(index) || any;
        }
    }
    return any;
}
