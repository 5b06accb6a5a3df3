#include "zones/manager/ZoneSchedulerThread.h"

#include "zones/manager/ZoneManager.h"

RDRTPTimerThread::RDRTPTimerThread(RDRTPManager* manager) : m_manager(manager) {
    setName(QStringLiteral("RDRTPTimerThread"));
}

RDRTPTimerThread::~RDRTPTimerThread() {
    stop();
    wait();
}

void RDRTPTimerThread::run() {
    while (!isStopped()) {
        m_manager->schedulerPass();
        sleepUnlessStopped(m_manager->schedulerPeriodMs());
    }
}
