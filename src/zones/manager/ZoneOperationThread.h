#pragma once
// The zone manager's operation thread: carries out queued starts, stops and notifications, so that
// no broadcaster is started or stopped from inside one of its own callbacks. It sleeps until an
// operation is queued.
// Threads: push from any thread (the queue's mutex is always the innermost lock); start/stop/wait
// on the manager's owner thread.

#include <QQueue>

#include "core/RDThread.h"

class ZoneManager;

struct ZoneOperation {
    enum Type { Start = 1, Stop = 2, Notify = 3 };
    int type = Notify;
    int zoneId = -1;
    // Start: the run mode. Stop: the serial of the broadcaster to stop (0: whichever runs).
    int argument = 0;
    // Stop: why (ZoneStopReason).
    int reason = 0;
};

class ZoneOperationThread : public RDThread {
public:
    explicit ZoneOperationThread(ZoneManager* manager);
    ~ZoneOperationThread() override;

    void push(const ZoneOperation& operation);
    int pending();
    // Nothing queued and nothing being carried out.
    bool isIdle();

protected:
    void run() override;

private:
    bool takeNext(ZoneOperation* operation);

    ZoneManager* m_manager;
    RDThreadLocker m_mutex;
    QQueue<ZoneOperation> m_queue;
    bool m_busy = false;  // guarded by m_mutex
};
