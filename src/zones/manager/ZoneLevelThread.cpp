#include "zones/manager/ZoneLevelThread.h"

ZoneLevelThread::ZoneLevelThread(std::function<void()> report) : m_report(std::move(report)) {
    setName(QStringLiteral("ZoneLevelThread"));
}

ZoneLevelThread::~ZoneLevelThread() {
    stop();
    wait();
}

void ZoneLevelThread::run() {
    while (!isStopped()) {
        m_report();
        sleepUnlessStopped(kPeriodMs);
    }
}
