#include "zones/schedule/ZoneScheduler.h"

#include "core/RDLog.h"
#include "platform/RDFileLock.h"
#include "zones/schedule/ZoneSchedulerThread.h"

ZoneScheduler::ZoneScheduler(ZoneSchedulerHost* host, const Options& options)
    : m_host(host), m_clock(options.clock), m_periodMs(options.periodMs) {
    if (!options.lockPath.isEmpty()) {
        m_lock = std::make_unique<RDFileLock>(options.lockPath);
    }
}

ZoneScheduler::~ZoneScheduler() {
    stop();
}

void ZoneScheduler::start() {
    if (!m_thread) {
        m_thread = std::make_unique<ZoneSchedulerThread>(this);
        m_thread->start();
    }
}

void ZoneScheduler::stop() {
    if (m_thread) {
        m_thread->stop();
        m_thread->wait();
        m_thread.reset();
    }
}

void ZoneScheduler::pass() {
    const QDateTime current = now();
    if (m_lock && !m_lock->isLocked()) {
        if (!m_lock->tryLock()) {
            if (!m_deferring) {
                m_deferring = true;
                const QString reason = m_lock->error();
                RDLOG("scheduler: %s is held by process %lld%s%s; its schedules are left to that program\n",
                      qPrintable(m_lock->path()), static_cast<long long>(m_lock->holderPid()),
                      reason.isEmpty() ? "" : ", ", qPrintable(reason));
            }
            return;
        }
        RDLOG("scheduler: runs the schedules (lock %s)\n", qPrintable(m_lock->path()));
        m_deferring = false;
    }
    if (!m_active.exchange(true)) {
        m_recoveryPending = true;
        std::lock_guard<std::mutex> lock(m_roleMutex);
        if (m_roleListener) {
            m_roleListener();
        }
    }
    if (m_recoveryPending && m_zonesLoaded.load()) {
        m_recoveryPending = false;
        m_host->recoverZones(current);
    }
    m_host->runScheduler(current);
}

void ZoneScheduler::setClock(Clock clock, int periodMs) {
    {
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        m_clock = std::move(clock);
        m_periodMs = periodMs > 0 ? periodMs : kPeriodMs;
    }
    if (m_thread) {
        m_thread->wake();
    }
}

QDateTime ZoneScheduler::now() {
    Clock clock;
    {
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        clock = m_clock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

int ZoneScheduler::periodMs() {
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    return m_periodMs;
}

void ZoneScheduler::setZonesLoaded() {
    if (!m_zonesLoaded.exchange(true) && m_thread) {
        m_thread->wake();  // restart recovery need not wait for the next period
    }
}

void ZoneScheduler::setRoleListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(m_roleMutex);
    m_roleListener = std::move(listener);
}

qint64 ZoneScheduler::holderPid() {
    return m_lock ? m_lock->holderPid() : 0;
}
