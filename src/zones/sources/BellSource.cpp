#include "zones/sources/BellSource.h"

#include "core/RDLog.h"
#include "media/MediaFile.h"

// Log lines name this source's steps "RTPFileAudioReader::..." as the log always has.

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
    RDLOG_AS("RTPFileAudioReader::_openFile", "open file %s %s\n", qPrintable(m_path),
             opened ? "success" : "failure");
    return opened;
}

bool BellSource::openFirst() {
    return openFile();
}

void BellSource::reset() {
    std::lock_guard<std::recursive_mutex> lock(m_readerMutex);
    closeSource();
    openFile();
}

bool BellSource::continueAfter(int readResult) {
    std::lock_guard<std::recursive_mutex> lock(m_readerMutex);
    if (!MediaFile::isEndOfFile(readResult)) {
        RDLOG_AS("RTPFileAudioReader::doRead", "read %s error %d\n", qPrintable(m_path), readResult);
        return false;
    }
    flushMedia();
    if (loops() == 0) {
        return false;
    }
    if (m_producedFromSource == 0) {  // looping a file without audio would spin for nothing
        RDLOG_AS("RTPFileAudioReader::doRead", "no audio in %s, not looping\n", qPrintable(m_path));
        return false;
    }
    if (loops() > 0) {
        setLoops(loops() - 1);
    }
    RDLOG_AS("RTPFileAudioReader::doRead", "reset file\n");
    reset();
    return m_media->isOpen();
}
