#include "zones/manager/ZoneLevelThread.h"

#include "zones/manager/ZoneManager.h"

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
