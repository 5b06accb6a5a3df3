#include "zones/manager/ZoneOperationThread.h"

#include "zones/manager/ZoneManager.h"

namespace {
// Nothing queued: look again after this long at the latest (push wakes the thread at once).
constexpr int kIdleWaitMs = 10000;
}  // namespace

ZoneOperationThread::ZoneOperationThread(ZoneManager* manager) : m_manager(manager) {
    setName(QStringLiteral("ZoneOperationThread"));
}

ZoneOperationThread::~ZoneOperationThread() {
    stop();
    wait();
}

void ZoneOperationThread::push(const ZoneOperation& operation) {
    {
        RDLockGuard guard(m_mutex);
        m_queue.enqueue(operation);
    }
    wake();
}

int ZoneOperationThread::pending() {
    RDLockGuard guard(m_mutex);
    return static_cast<int>(m_queue.size());
}

bool ZoneOperationThread::isIdle() {
    RDLockGuard guard(m_mutex);
    return m_queue.isEmpty() && !m_busy;
}

bool ZoneOperationThread::takeNext(ZoneOperation* operation) {
    RDLockGuard guard(m_mutex);
    m_busy = !m_queue.isEmpty();
    if (!m_busy) {
        return false;
    }
    *operation = m_queue.dequeue();
    return true;
}

void ZoneOperationThread::run() {
    while (!isStopped()) {
        ZoneOperation operation;
        if (!takeNext(&operation)) {
            sleepUnlessStopped(kIdleWaitMs);
            continue;
        }
        m_manager->execute(operation);  // never under the queue's mutex
    }
}
