#include "RTPZoneLevelThread.h"

#include "RDRTPManager.h"

RTPZoneLevelThread::RTPZoneLevelThread(RDRTPManager* manager) : m_manager(manager) {
    setName(QStringLiteral("RTPZoneLevelThread"));
}

RTPZoneLevelThread::~RTPZoneLevelThread() {
    stop();
    wait();
}

void RTPZoneLevelThread::run() {
    while (!isStopped()) {
        m_manager->reportLevels();
        sleepUnlessStopped(kPeriodMs);
    }
}
