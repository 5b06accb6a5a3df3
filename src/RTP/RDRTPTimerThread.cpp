#include "RDRTPTimerThread.h"

#include "RDRTPManager.h"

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
