#pragma once
// The zone scheduler's thread: one pass (ZoneScheduler::pass), then a wait of the scheduler's period
// (5 s in production) that ends early on stop or wake.
// Threads: start/stop/wait on the scheduler's owner thread; wake from any thread.

#include "core/RDThread.h"

class ZoneScheduler;

class ZoneSchedulerThread : public RDThread {
public:
    explicit ZoneSchedulerThread(ZoneScheduler* scheduler);
    ~ZoneSchedulerThread() override;

protected:
    void run() override;

private:
    ZoneScheduler* m_scheduler;
};
