#pragma once
// The zone scheduler: its thread takes (or keeps) the scheduler lock every period, tells the role
// listener once when this program takes the schedules on, starts the zones of restart recovery once
// the zones were read, then runs one scheduler pass over the zones' events, keeping which events
// fired; and the clock the passes read (the current local date-time unless a test or a rehearsal
// sets another). Starts and stops are only queued, through the host.
// Threads: start on the owner's thread; pass on the scheduler thread; everything else any thread.
// Locks: the host's zone-list lock is taken first (visitZones), the fired-events mutex inside it;
// nothing is called while the fired-events mutex is held.

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "zones/schedule/ZoneSchedule.h"

class FileLock;
class ZoneSchedulerThread;

class ZoneSchedulerHost {
public:
    virtual ~ZoneSchedulerHost() = default;
    // Calls visit for every zone of the zone list, holding the zone-list lock.
    virtual void visitZones(const std::function<void(const ZoneRecord& zone)>& visit) = 0;
    virtual bool isZoneRunning(int id) = 0;
    // Queue (never carry out) a start or stop by the schedule; any lock may be held.
    virtual void queueScheduledStart(int id) = 0;
    virtual void queueScheduledStop(int id) = 0;
};

class ZoneScheduler {
public:
    using Clock = std::function<QDateTime()>;
    static constexpr int kPeriodMs = 5000;

    struct Options {
        Clock clock;  // empty: the current local date-time
        int periodMs = kPeriodMs;
        // A lock file that one program at a time holds to run the schedules of a data folder (two
        // schedulers would send every scheduled zone twice). While another program holds it, this
        // one waits and tries again every period. Empty: no lock.
        QString lockPath;
    };

    ZoneScheduler(ZoneSchedulerHost* host, const Options& options);
    ~ZoneScheduler();  // ends the thread
    ZoneScheduler(const ZoneScheduler&) = delete;
    ZoneScheduler& operator=(const ZoneScheduler&) = delete;

    // Starts the thread: a pass at once, then one each period.
    void start();
    // Ends the thread (the host's calls have returned when it does).
    void stop();
    // One pass: the lock, the role, restart recovery when due, then runEvents.
    void pass();
    // One scheduler pass at now: queues the operations of the zones' events that fire.
    void runEvents(const QDateTime& now);
    // Restart recovery at now: queues the start of every scheduled zone that its schedule leaves
    // playing (see ZoneSchedule::isLeftPlaying) and is not running; returns their ids.
    QList<int> recoverZones(const QDateTime& now);

    // The events of the zone that fired (and will not fire again).
    ZoneSchedule::FiredEvents firedEvents(int id);
    // Lets the zone's events fire again.
    void clearFiredEvents(int id);
    // A zone record was replaced by after: a changed schedule starts afresh today, except for the
    // events that fired this very minute. Called under the host's zone-list lock.
    void zoneReplaced(const ZoneRecord& before, const ZoneRecord& after);

    void setClock(Clock clock, int periodMs);
    QDateTime now();
    int periodMs();
    // The zones were read: restart recovery can run (at once, not at the next period).
    void setZonesLoaded();
    // This program runs the schedules (it holds the lock, or needs none); false while it waits.
    bool isActive() const { return m_active.load(); }
    // Called on the scheduler thread when this program takes the schedules on; it must only queue
    // work. Once this returns, the old listener is not being called and will not be called again.
    void setRoleListener(std::function<void()> listener);
    // Process id of the program that holds the lock (0: none or unknown).
    qint64 holderPid();

private:
    ZoneSchedulerHost* m_host;
    std::mutex m_settingsMutex;  // guards the clock and the period
    Clock m_clock;
    int m_periodMs = kPeriodMs;
    std::unique_ptr<FileLock> m_lock;  // absent: none needed
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_zonesLoaded{false};
    bool m_recoveryPending = false;  // scheduler thread only, after the role was taken
    bool m_deferring = false;        // scheduler thread only: the wait was logged
    std::mutex m_roleMutex;          // guards the role listener, held while it is called
    std::function<void()> m_roleListener;
    std::unique_ptr<ZoneSchedulerThread> m_thread;
    std::mutex m_firedMutex;  // guards m_firedEvents; innermost
    QMap<int, ZoneSchedule::FiredEvents> m_firedEvents;
};
