#pragma once
// The SIP trunk's operation thread: call starts and stops reported by the SIP event thread, and the
// reload of every SIP zone's registration, carried out away from the SIP thread so that the stack
// never waits for a zone to start or stop. It sleeps until an operation is queued.
// Threads: push from any thread (the queue's mutex is always the innermost lock); start/stop/wait
// on the owner's thread.

#include <QQueue>
#include <functional>

#include "core/RDThread.h"

struct SipTrunkOperation {
    enum Type { CallStarted = 1, CallStopped = 2, Reload = 3, Task = 4 };
    int type = Reload;
    int value = -1;              // the zone id of a call operation
    std::function<void()> task;  // Task: work that may wait for DNS, kept off the caller's thread
};

class SipTrunkOperationThread : public RDThread {
public:
    using Handler = std::function<void(const SipTrunkOperation&)>;
    explicit SipTrunkOperationThread(Handler handler);
    ~SipTrunkOperationThread() override;  // stops and joins

    void push(const SipTrunkOperation& operation);
    // Nothing queued and nothing being carried out.
    bool isIdle();

protected:
    void run() override;

private:
    bool takeNext(SipTrunkOperation* operation);

    Handler m_handler;
    RDThreadLocker m_mutex;
    QQueue<SipTrunkOperation> m_queue;
    bool m_busy = false;  // guarded by m_mutex
};
