#include "zones/manager/ZoneLevelThread.h"

#include "zones/manager/ZoneManager.h"

ZoneLevelThread::ZoneLevelThread(ZoneManager* manager) : m_manager(manager) {
    setName(QStringLiteral("ZoneLevelThread"));
}

ZoneLevelThread::~ZoneLevelThread() {
    stop();
    wait();
}

void ZoneLevelThread::run() {
    while (!isStopped()) {
        m_manager->reportLevels();
        sleepUnlessStopped(kPeriodMs);
    }
}
