#include "zones/schedule/ZoneSchedulerThread.h"

#include "zones/manager/ZoneManager.h"

ZoneSchedulerThread::ZoneSchedulerThread(ZoneManager* manager) : m_manager(manager) {
    setName(QStringLiteral("ZoneSchedulerThread"));
}

ZoneSchedulerThread::~ZoneSchedulerThread() {
    stop();
    wait();
}

void ZoneSchedulerThread::run() {
    while (!isStopped()) {
        m_manager->schedulerPass();
        sleepUnlessStopped(m_manager->schedulerPeriodMs());
    }
}
