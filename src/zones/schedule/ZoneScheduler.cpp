#include "zones/schedule/ZoneScheduler.h"

#include <QDebug>
#include <vector>

#include "core/RDLog.h"
#include "platform/FileLock.h"
#include "zones/schedule/ZoneSchedulerThread.h"

ZoneScheduler::ZoneScheduler(ZoneSchedulerHost* host, const Options& options)
    : m_host(host), m_clock(options.clock), m_periodMs(options.periodMs) {
    if (!options.lockPath.isEmpty()) {
        m_lock = std::make_unique<FileLock>(options.lockPath);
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
        recoverZones(current);
    }
    runEvents(current);
}

void ZoneScheduler::runEvents(const QDateTime& now) {
    m_host->visitZones([&](const ZoneRecord& zone) {
        if (!ZoneSchedule::isScheduled(zone)) {
            return;
        }
        QList<ZoneEvent> firing;
        {
            std::lock_guard<std::mutex> lock(m_firedMutex);
            firing = ZoneSchedule::evaluate(zone, now, m_firedEvents[zone.id]);
        }
        for (const ZoneEvent& event : firing) {
            qDebug().noquote() << "current = " + now.time().toString(QStringLiteral("HH:mm:ss"));
            qDebug().noquote() << "time = " + event.time.toString(QStringLiteral("HH:mm"));
            qDebug().noquote() << "operation = " + QString::number(event.operation);
            RDLOG("zone %d: event %d at %s, operation %d\n", zone.id, event.index + 1,
                  qPrintable(event.time.toString(QStringLiteral("HH:mm"))), event.operation);
            if (event.operation == ZoneEvent::Start) {
                m_host->queueScheduledStart(zone.id);
            } else if (event.operation == ZoneEvent::Stop) {
                m_host->queueScheduledStop(zone.id);
            }
        }
    });
}

QList<int> ZoneScheduler::recoverZones(const QDateTime& now) {
    struct LeftPlaying {
        int id;
        QTime start;
    };
    std::vector<LeftPlaying> candidates;
    m_host->visitZones([&](const ZoneRecord& zone) {
        ZoneEvent start;
        if (ZoneSchedule::isLeftPlaying(zone, now, &start)) {
            candidates.push_back({zone.id, start.time});
        }
    });
    // Outside the zone-list lock, as the zones' run states are asked one by one.
    QList<int> started;
    for (const LeftPlaying& zone : candidates) {
        if (m_host->isZoneRunning(zone.id)) {
            continue;
        }
        RDLOG("zone %d: restart recovery, its last event before now is the start at %s: starting it\n",
              zone.id, qPrintable(zone.start.toString(QStringLiteral("HH:mm"))));
        m_host->queueScheduledStart(zone.id);
        started.append(zone.id);
    }
    return started;
}

ZoneSchedule::FiredEvents ZoneScheduler::firedEvents(int id) {
    std::lock_guard<std::mutex> lock(m_firedMutex);
    return m_firedEvents.value(id);
}

void ZoneScheduler::clearFiredEvents(int id) {
    std::lock_guard<std::mutex> lock(m_firedMutex);
    m_firedEvents.remove(id);
}

void ZoneScheduler::zoneReplaced(const ZoneRecord& before, const ZoneRecord& after) {
    if (ZoneSchedule::scheduleText(before) == ZoneSchedule::scheduleText(after)) {
        return;
    }
    const QDateTime current = now();  // outside the mutex: the clock may be a test's function
    {
        std::lock_guard<std::mutex> lock(m_firedMutex);
        ZoneSchedule::FiredEvents& fired = m_firedEvents[after.id];
        for (auto it = fired.begin(); it != fired.end();) {
            const bool thisMinute = it->isValid() && it->date() == current.date() &&
                                    it->time().hour() == current.time().hour() &&
                                    it->time().minute() == current.time().minute();
            it = thisMinute ? std::next(it) : fired.erase(it);
        }
    }
    RDLOG("zone %d: schedule changed, its events of today can fire\n", after.id);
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
