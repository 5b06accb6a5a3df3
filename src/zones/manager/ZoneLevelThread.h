#pragma once
// Reports the live levels of the running zones to the manager's level observer about ten times a
// second, so that the send threads never call out and the observer gets one batch per period.
// Threads: start/stop/wait on the manager's threads; the observer is called on this thread.

#include "core/RDThread.h"

class ZoneManager;

class ZoneLevelThread : public RDThread {
public:
    static constexpr int kPeriodMs = 100;

    explicit ZoneLevelThread(ZoneManager* manager);
    ~ZoneLevelThread() override;

protected:
    void run() override;

private:
    ZoneManager* m_manager;
};
