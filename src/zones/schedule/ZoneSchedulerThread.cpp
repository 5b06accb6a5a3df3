#include "zones/schedule/ZoneSchedulerThread.h"

#include "zones/schedule/ZoneScheduler.h"

ZoneSchedulerThread::ZoneSchedulerThread(ZoneScheduler* scheduler) : m_scheduler(scheduler) {
    setName(QStringLiteral("ZoneSchedulerThread"));
}

ZoneSchedulerThread::~ZoneSchedulerThread() {
    stop();
    wait();
}

void ZoneSchedulerThread::run() {
    while (!isStopped()) {
        m_scheduler->pass();
        sleepUnlessStopped(m_scheduler->periodMs());
    }
}
