#pragma once
// A worker thread that carries out queued operations one at a time, in the order they were queued,
// so that callers (callbacks on other threads among them) never wait for the work itself. It sleeps
// until an operation is queued.
// Threads: push, pending and isIdle from any thread (the queue's mutex is always the innermost lock
// and is never held while an operation runs); start/stop/wait on the owner's thread; the handler
// runs on this thread.

#include <QString>
#include <deque>
#include <functional>
#include <utility>

#include "core/RDThread.h"

template <typename Operation>
class RDOperationThread : public RDThread {
public:
    using Handler = std::function<void(const Operation&)>;

    RDOperationThread(const QString& name, Handler handler) : m_handler(std::move(handler)) { setName(name); }
    ~RDOperationThread() override {
        stop();
        wait();
    }

    void push(Operation operation) {
        {
            RDLockGuard guard(m_mutex);
            m_queue.push_back(std::move(operation));
        }
        wake();
    }
    // Operations queued and not yet taken.
    int pending() {
        RDLockGuard guard(m_mutex);
        return static_cast<int>(m_queue.size());
    }
    // Nothing queued and nothing being carried out.
    bool isIdle() {
        RDLockGuard guard(m_mutex);
        return m_queue.empty() && !m_busy;
    }

protected:
    void run() override {
        while (!isStopped()) {
            Operation operation;
            if (!takeNext(&operation)) {
                sleepUnlessStopped(kIdleWaitMs);
                continue;
            }
            m_handler(operation);  // never under the queue's mutex
        }
    }

private:
    // Nothing queued: look again after this long at the latest (push wakes the thread at once).
    static constexpr int kIdleWaitMs = 10000;

    bool takeNext(Operation* operation) {
        RDLockGuard guard(m_mutex);
        m_busy = !m_queue.empty();
        if (!m_busy) {
            return false;
        }
        *operation = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }

    Handler m_handler;
    RDThreadLocker m_mutex;
    std::deque<Operation> m_queue;
    bool m_busy = false;  // guarded by m_mutex: an operation taken is being carried out
};
