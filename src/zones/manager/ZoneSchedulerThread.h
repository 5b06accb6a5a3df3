#pragma once
// The zone scheduler's thread: one scheduler pass of the manager (RDRTPManager::schedulerPass), then a wait
// of the manager's scheduler period (5 s in production) that ends early on stop.
// Threads: start/stop/wait on the manager's owner thread; wake from any thread.

#include "core/RDThread.h"

class RDRTPManager;

class RDRTPTimerThread : public RDThread {
public:
    explicit RDRTPTimerThread(RDRTPManager* manager);
    ~RDRTPTimerThread() override;

protected:
    void run() override;

private:
    RDRTPManager* m_manager;
};
