#include "zones/sources/StreamSource.h"

#include "core/RDLog.h"
#include "media/MediaFile.h"
#include "rtp/RtpClock.h"

StreamSource::StreamSource() : ThreadedSource(kQueueLimit, QStringLiteral("StreamSourceThread")) {}

StreamSource::~StreamSource() {
    stop();
}

bool StreamSource::openStream() {
    // openMedia fails for a stream without an audio stream too: that counts as a failed open.
    m_deadlineUs.store(RtpClock::nowUs() + int64_t(kOpenLimitMs) * 1000);
    const bool opened = openMedia(m_url, kTimeoutUs);
    m_deadlineUs.store(opened ? RtpClock::nowUs() + int64_t(kNoAudioMs) * 1000 : 0);
    if (m_observer) {
        if (opened) {
            m_observer->onStreamOpened(this, m_url);
        } else {
            m_observer->onStreamOpenFailed(this, m_url);
        }
    }
    RDLOG("open file %s %s\n", qPrintable(m_url), opened ? "success" : "failure");
    return opened;
}

bool StreamSource::openFirst() {
    return openStream();
}

void StreamSource::reset() {
    std::lock_guard<std::recursive_mutex> lock(m_sourceMutex);
    closeSource();
    if (openStream()) {
        restartPacing();
    }
}

bool StreamSource::interruptRequested() {
    const int64_t deadline = m_deadlineUs.load();
    return stopRequested() || (deadline > 0 && RtpClock::nowUs() > deadline);
}

int StreamSource::readStep() {
    const int result = ThreadedSource::readStep();
    if (m_producedFromSource > 0) {
        m_deadlineUs.store(0);  // audio flows: only the network time-out applies from now on
        return result;
    }
    // Data that never turns into audio (a page, noise) is given up like a stream that did not open.
    const int64_t deadline = m_deadlineUs.load();
    if (deadline > 0 && RtpClock::nowUs() > deadline && !stopRequested()) {
        return kNoAudio;
    }
    return result;
}

void StreamSource::waitBeforeRetry() {
    const int64_t until = RtpClock::nowUs() + int64_t(kRetryMs) * 1000;
    while (!stopRequested()) {
        const int64_t left = until - RtpClock::nowUs();
        if (left <= 0) {
            break;
        }
        waitForRoom(static_cast<int>((left + 999) / 1000));  // also woken by payloads taken: go round
    }
}

bool StreamSource::continueAfter(int readResult) {
    if (stopRequested()) {
        return false;  // the read was interrupted by stop
    }
    bool retryLater = true;
    {
        std::lock_guard<std::recursive_mutex> lock(m_sourceMutex);
        const QByteArray url = m_url.toUtf8();
        if (!m_media->isOpen()) {  // closed by an earlier failure: try again now
            if (openStream()) {
                restartPacing();
                retryLater = false;
            } else {
                closeSource();
                RDLOG("open %s fail, retry open after 5s\n", url.constData());
            }
        } else if (readResult == kNoAudio) {
            closeSource();
            RDLOG("no audio from %s in %d s\n", url.constData(), kNoAudioMs / 1000);
            RDLOG("open %s fail, retry open after 5s\n", url.constData());
        } else if (MediaFile::isEndOfFile(readResult)) {
            flushMedia();
            // A stream that ends without a single payload is reopened only after the pause, so that a
            // server which accepts and closes at once is not hammered.
            if (loops() != 0 && m_producedFromSource > 0) {
                if (loops() > 0) {
                    setLoops(loops() - 1);
                }
                RDLOG("reset file\n");
                reset();
                retryLater = false;
            } else {
                closeSource();
                RDLOG("read %s eof, retry open after 5s\n", url.constData());
            }
        } else {
            closeSource();
            RDLOG("read %s error, retry open after 5s\n", url.constData());
        }
    }
    if (retryLater) {
        waitBeforeRetry();
    }
    return !stopRequested();
}
