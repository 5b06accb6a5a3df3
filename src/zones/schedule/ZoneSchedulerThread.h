#pragma once
// The zone scheduler's thread: one scheduler pass of the manager (ZoneManager::schedulerPass), then a wait
// of the manager's scheduler period (5 s in production) that ends early on stop.
// Threads: start/stop/wait on the manager's owner thread; wake from any thread.

#include "core/RDThread.h"

class ZoneManager;

class ZoneSchedulerThread : public RDThread {
public:
    explicit ZoneSchedulerThread(ZoneManager* manager);
    ~ZoneSchedulerThread() override;

protected:
    void run() override;

private:
    ZoneManager* m_manager;
};
