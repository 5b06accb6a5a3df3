#include "zones/siptrunk/SipTrunkOperationThread.h"

namespace {
// Nothing queued: look again after this long at the latest (push wakes the thread at once).
constexpr int kIdleWaitMs = 10000;
}  // namespace

RTPSipOperationThread::RTPSipOperationThread(Handler handler) : m_handler(std::move(handler)) {
    setName(QStringLiteral("RTPSipOperationThread"));
}

RTPSipOperationThread::~RTPSipOperationThread() {
    stop();
    wait();
}

void RTPSipOperationThread::push(const SipTrunkOperation& operation) {
    {
        RDLockGuard guard(m_mutex);
        m_queue.enqueue(operation);
    }
    wake();
}

bool RTPSipOperationThread::isIdle() {
    RDLockGuard guard(m_mutex);
    return m_queue.isEmpty() && !m_busy;
}

bool RTPSipOperationThread::takeNext(SipTrunkOperation* operation) {
    RDLockGuard guard(m_mutex);
    m_busy = !m_queue.isEmpty();
    if (!m_busy) {
        return false;
    }
    *operation = m_queue.dequeue();
    return true;
}

void RTPSipOperationThread::run() {
    while (!isStopped()) {
        SipTrunkOperation operation;
        if (!takeNext(&operation)) {
            sleepUnlessStopped(kIdleWaitMs);
            continue;
        }
        m_handler(operation);  // never under the queue's mutex
    }
}
