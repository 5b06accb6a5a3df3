#include "zones/sources/BellSource.h"

#include "core/RDLog.h"
#include "media/MediaFile.h"

BellSource::BellSource() : ThreadedSource(kQueueLimit, QStringLiteral("BellSourceThread")) {}

BellSource::~BellSource() {
    stop();
}

bool BellSource::openFile() {
    // A file whose audio cannot be converted counts as not opened: it would never yield a packet.
    const bool opened = openMedia(m_path);
    if (m_observer) {
        if (opened) {
            m_observer->onFileOpened(this, m_path);
        } else {
            m_observer->onFileOpenFailed(this, m_path);
        }
    }
    RDLOG("open file %s %s\n", qPrintable(m_path), opened ? "success" : "failure");
    return opened;
}

bool BellSource::openFirst() {
    return openFile();
}

void BellSource::reset() {
    std::lock_guard<std::recursive_mutex> lock(m_sourceMutex);
    closeSource();
    openFile();
}

bool BellSource::continueAfter(int readResult) {
    std::lock_guard<std::recursive_mutex> lock(m_sourceMutex);
    if (!MediaFile::isEndOfFile(readResult)) {
        RDLOG("read %s error %d\n", qPrintable(m_path), readResult);
        return false;
    }
    flushMedia();
    if (loops() == 0) {
        return false;
    }
    if (m_producedFromSource == 0) {  // looping a file without audio would spin for nothing
        RDLOG("no audio in %s, not looping\n", qPrintable(m_path));
        return false;
    }
    if (loops() > 0) {
        setLoops(loops() - 1);
    }
    RDLOG("reset file\n");
    reset();
    return m_media->isOpen();
}
