#include "zones/siptrunk/SipTrunkOperationThread.h"

namespace {
// Nothing queued: look again after this long at the latest (push wakes the thread at once).
constexpr int kIdleWaitMs = 10000;
}  // namespace

SipTrunkOperationThread::SipTrunkOperationThread(Handler handler) : m_handler(std::move(handler)) {
    setName(QStringLiteral("SipTrunkOperationThread"));
}

SipTrunkOperationThread::~SipTrunkOperationThread() {
    stop();
    wait();
}

void SipTrunkOperationThread::push(const SipTrunkOperation& operation) {
    {
        RDLockGuard guard(m_mutex);
        m_queue.enqueue(operation);
    }
    wake();
}

bool SipTrunkOperationThread::isIdle() {
    RDLockGuard guard(m_mutex);
    return m_queue.isEmpty() && !m_busy;
}

bool SipTrunkOperationThread::takeNext(SipTrunkOperation* operation) {
    RDLockGuard guard(m_mutex);
    m_busy = !m_queue.isEmpty();
    if (!m_busy) {
        return false;
    }
    *operation = m_queue.dequeue();
    return true;
}

void SipTrunkOperationThread::run() {
    while (!isStopped()) {
        SipTrunkOperation operation;
        if (!takeNext(&operation)) {
            sleepUnlessStopped(kIdleWaitMs);
            continue;
        }
        m_handler(operation);  // never under the queue's mutex
    }
}
