#include "zones/sources/ThreadedSource.h"

#include <QDebug>
#include <cmath>

#include "core/RDLog.h"
#include "media/MediaFile.h"
#include "rtp/RtpClock.h"

namespace {
// Longest wait for room in the queue; readPacket wakes the thread as soon as it takes a payload.
constexpr int kQueueWaitMs = 200;
}  // namespace

void SourceReaderThread::run() {
    m_source->doRead();
}

ThreadedSource::ThreadedSource(int queueLimit, const QString& threadName)
    : m_media(std::make_unique<MediaFile>()), m_queueLimit(queueLimit), m_thread(this) {
    m_thread.setName(threadName);
}

ThreadedSource::~ThreadedSource() {
    // Subclasses stop in their own destructors, while their overrides still exist.
    m_thread.stop();
    m_thread.wait();
}

bool ThreadedSource::start() {
    if (m_thread.isRunning()) {
        return true;
    }
    m_queue.clear();
    m_startUs = -1;
    m_played.store(0.0);
    m_restartPacing.store(false);
    m_finished.store(false);
    m_failed.store(false);
    m_thread.start();
    return true;
}

void ThreadedSource::stop() {
    m_thread.stop();
    m_thread.wait();
    m_queue.clear();
}

AudioPacketPtr ThreadedSource::readPacket() {
    const int64_t now = RtpClock::nowUs();
    if (m_duration > 0 && m_duration < m_played.load()) {
        return nullptr;  // the limit is reached; the reading thread empties the queue
    }
    const bool restart = m_restartPacing.load();
    if (!restart && m_startUs >= 0 && m_startUs + std::llround(m_played.load() * 1e6) > now) {
        return nullptr;  // not due yet
    }
    int remaining = 0;
    AudioPacketPtr packet = m_queue.pop(&remaining);
    if (!packet) {
        return nullptr;
    }
    if (m_startUs < 0 || (restart && m_restartPacing.exchange(false))) {
        m_startUs = now - std::llround(m_played.load() * 1e6);  // due now, the rest paced from here
    }
    m_played.store(m_played.load() + packet->duration);
    // The reading thread refills in batches: it is woken once the queue is down to half its limit,
    // not for every payload taken (each wake-up costs both threads a context switch).
    if (remaining <= m_queueLimit / 2) {
        m_thread.wake();
    }
    return packet;
}

int64_t ThreadedSource::nextDueUs() const {
    if (m_finished.load() || m_queue.isEmpty()) {
        return -1;
    }
    if (m_startUs < 0 || m_restartPacing.load()) {
        return 0;
    }
    return m_startUs + std::llround(m_played.load() * 1e6);
}

void ThreadedSource::closeSource() {
    m_media->close();
    m_producedFromSource = 0;
}

bool ThreadedSource::openMedia(const QString& path, const char* timeoutUs) {
    qDebug() << "open file" << path;
    m_producedFromSource = 0;
    return m_media->open(
        path, m_codec, [this] { return interruptRequested(); }, timeoutUs);
}

void ThreadedSource::restartPacing() {
    m_restartPacing.store(true);
    notifyDataReady();  // a payload already queued is due at once
}

void ThreadedSource::notifyIfRefilled(uint64_t refillsBefore) {
    // Only a payload put into an empty queue can end the sender's wait: while payloads are queued
    // it knows when the next one is due, and waking it would only cost a context switch.
    if (m_queue.refills() != refillsBefore) {
        notifyDataReady();
    }
}

void ThreadedSource::flushMedia() {
    const uint64_t refills = m_queue.refills();
    m_media->flush(m_queue, &m_producedFromSource);
    notifyIfRefilled(refills);
}

int ThreadedSource::readStep() {
    const uint64_t refills = m_queue.refills();
    const int result = m_media->read(m_queue, &m_producedFromSource);
    notifyIfRefilled(refills);
    return result;
}

void ThreadedSource::doRead() {
    bool opened;
    {
        std::lock_guard<std::recursive_mutex> lock(m_sourceMutex);
        opened = openFirst();
        if (!opened) {
            closeSource();
        }
    }
    if (opened) {
        while (!stopRequested()) {
            if (m_duration > 0 && m_duration < m_played.load()) {
                m_queue.clear();
                break;
            }
            if (m_queue.count() > m_queueLimit) {
                waitForRoom(kQueueWaitMs);
                continue;
            }
            int result;
            {
                std::lock_guard<std::recursive_mutex> lock(m_sourceMutex);
                result = readStep();
            }
            if (result < 0 && !continueAfter(result)) {
                break;
            }
        }
        // Let the tail play out before the source reports that it is finished.
        while (!stopRequested() && !m_queue.isEmpty()) {
            waitForRoom(kQueueWaitMs);
        }
        std::lock_guard<std::recursive_mutex> lock(m_sourceMutex);
        closeSource();
    }
    m_failed.store(!stopRequested() && m_played.load() <= 0.0);
    m_finished.store(true);
    notifyDataReady();
}
