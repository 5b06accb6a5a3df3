#include "zones/sources/PlaylistSource.h"

#include "core/RDLog.h"
#include "media/MediaFile.h"

PlaylistSource::PlaylistSource() : ThreadedSource(kQueueLimit, QStringLiteral("PlaylistSourceThread")) {}

PlaylistSource::~PlaylistSource() {
    stop();
}

bool PlaylistSource::openIndex(int index) {
    if (index < 0 || index >= m_paths.size()) {
        return false;
    }
    m_current.store(index);
    const QString& path = m_paths.at(index);
    const bool opened = openMedia(path);
    notifyTrack(index, path, opened);
    RDLOG("open file %s %s\n", qPrintable(path), opened ? "success" : "failure");
    return opened;
}

bool PlaylistSource::openFrom(int start) {
    const int count = m_paths.size();
    if (count == 0 || start < 0) {
        return false;
    }
    int index = start;
    while (!stopRequested()) {
        if (m_emptyStreak >= count) {
            RDLOG("no file of the list yields audio\n");
            return false;
        }
        if (index >= count) {  // past the last file: the next pass, if loops remain
            if (loops() == 0) {
                return false;
            }
            if (loops() > 0) {
                setLoops(loops() - 1);
            }
            index = 0;
        }
        if (openIndex(index)) {
            return true;
        }
        ++m_emptyStreak;
        closeSource();
        ++index;
    }
    return false;
}

bool PlaylistSource::openFirst() {
    m_current.store(0);
    m_emptyStreak = 0;
    return openFrom(0);
}

void PlaylistSource::reset() {
    std::lock_guard<std::recursive_mutex> lock(m_sourceMutex);
    closeSource();
    openIndex(0);
}

bool PlaylistSource::playFrom(int index) {
    if (index < 0 || index >= m_paths.size() || !isReading() || isFinished() || stopRequested()) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_sourceMutex);
    m_queue.clear();
    closeSource();
    m_emptyStreak = 0;
    return openFrom(index);
}

bool PlaylistSource::continueAfter(int readResult) {
    std::lock_guard<std::recursive_mutex> lock(m_sourceMutex);
    if (MediaFile::isEndOfFile(readResult)) {
        flushMedia();
    } else if (m_media->isOpen()) {
        RDLOG("read %s error %d\n", qPrintable(m_paths.value(currentIndex())), readResult);
    }
    const bool wasOpen = m_media->isOpen();
    if (wasOpen) {
        m_emptyStreak = m_producedFromSource > 0 ? 0 : m_emptyStreak + 1;
    }
    closeSource();
    return openFrom(currentIndex() + 1);
}
