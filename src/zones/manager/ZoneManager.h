#pragma once
// The owner of all zones: stores zone records through the zone database, runs a zone's broadcaster
// (built by ZoneSourceRegistry) on request, keeps the run state of every running zone, stops zones
// that end, and carries out queued starts, stops and notifications on its operation thread
// (ZoneOperationThread). The scheduler (ZoneScheduler) runs the scheduler passes and restart
// recovery over its zone list and queues their starts and stops here; the levels go out through
// ZoneLevelReporter.
// Threads: public operations from the UI (or main) thread and from the manager's own threads; the
// observer is called on the operation thread. Locks, outermost first: the run mutex (held while zones
// are started or stopped, never by callbacks), the zone-list mutex, the broadcaster mutex, a
// broadcaster's source mutex, a source's mutex; the operation queue's mutex and the scheduler's
// fired-events mutex (taken under the zone-list mutex, never around a call) are innermost; the live
// voices' mutex (ZoneLiveVoices) is taken under the run mutex at most and never around a call into a
// zone or a live feed. A playlist's track report takes the broadcaster mutex under those two source mutexes,
// so no call into a broadcaster is made while the broadcaster mutex is held. Broadcasters are stopped (their
// threads joined) with none of the manager's mutexes held, the run mutex included, so that one zone slow to
// end never holds up the others.

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "core/RDThread.h"
#include "zones/ZoneLevels.h"
#include "zones/ZoneRecord.h"
#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/manager/ZoneLiveVoices.h"
#include "zones/manager/ZoneOperation.h"
#include "zones/manager/ZoneSourceRegistry.h"
#include "zones/schedule/ZoneSchedule.h"
#include "zones/schedule/ZoneScheduler.h"
#include "zones/sources/ZoneLiveSource.h"

class ZoneManager;
class ZoneLevelReporter;
class ZoneStore;

// What runs in a zone, as the zone list shows it.
struct ZoneRunState {
    // The enums of the source registry, under the names the zone list has always used.
    using Mode = ZoneStartMode;
    using Kind = ZoneSourceKind;
    using enum ZoneStartMode;
    using enum ZoneSourceKind;
    bool running = false;
    ZoneStartMode mode = ZoneStartMode::ByUser;
    ZoneSourceKind kind = ZoneSourceKind::None;
    int currentTrack = -1;  // playlist: index of the file opened last
    QDateTime startedAt;
};

// Why a zone stopped, as the log and the service say it.
enum class ZoneStopReason {
    User = 0,     // stopZone: the window, "quorvactl zone stop"
    Schedule,     // a stop event of its schedule
    SourceEnded,  // its sources finished (a playlist played out, a bell rang its count)
    Error,        // its source failed (nothing could be opened or played)
    Shutdown,     // stopAllZones: the program ends
};
// "user", "schedule", "source ended", "error", "shutdown".
const char* zoneStopReasonName(ZoneStopReason reason);

// One zone of the manager's list: the stored record and a copy of its run state.
struct ZoneEntry {
    ZoneRecord zone;
    ZoneRunState state;
};

class ZoneManagerObserver {
public:
    virtual ~ZoneManagerObserver() = default;
    // Operation thread: zones were started or stopped, or a playlist moved to another file.
    virtual void onZonesChanged(ZoneManager* manager) = 0;
};

class ZoneLevelObserver {
public:
    virtual ~ZoneLevelObserver() = default;
    // Level thread, about every 100 ms while zones run: the levels and health of every running zone
    // (one entry per zone; an empty list once, after the last zone stopped).
    virtual void onZoneLevels(ZoneManager* manager, const QList<ZoneLevels>& levels) = 0;
};

class ZoneManager : public ZoneBroadcasterObserver, public ZoneSchedulerHost {
    // The live voices find zones and put their sources on them through the run path below.
    friend class ZoneLiveVoices;

public:
    using Clock = ZoneScheduler::Clock;
    static constexpr int kSchedulerPeriodMs = ZoneScheduler::kPeriodMs;

    struct Options {
        ZoneStore* database = nullptr;  // not owned; absent: no zone storage
        bool runScheduler = true;       // start the timer thread
        Clock clock;                    // empty: the current local date-time
        int schedulerPeriodMs = kSchedulerPeriodMs;
        // With the scheduler: a lock file that one program at a time holds to run the schedules of a
        // data folder (two schedulers would send every scheduled zone twice). While another program
        // holds it, this one's scheduler waits and tries again every period. Empty: no lock.
        QString schedulerLockPath;
        // Where the bell sounds played as chimes lie; empty: the program's sounds folder.
        QString soundsFolder;
    };

    explicit ZoneManager(const Options& options);
    explicit ZoneManager(ZoneStore* database);
    ~ZoneManager() override;  // stops the threads, then every zone still running
    ZoneManager(const ZoneManager&) = delete;
    ZoneManager& operator=(const ZoneManager&) = delete;

    // The process-wide manager, created after the zone database and destroyed before it closes.
    static ZoneManager* instance();
    static ZoneManager* createInstance(ZoneStore* database, const QString& schedulerLockPath = QString());
    // stopAllZones, then delete.
    static void destroyInstance();

    // Reads the stored zones (ordered by sortIndex, then id) with their run states into the zone
    // list and returns it. A database file that could not be opened before, or that another file
    // replaced, is opened (and its zone table prepared) first. When they cannot be read (*ok false,
    // logged), the list keeps the zones read before and is returned as it is; without a database it
    // is empty.
    QList<ZoneEntry> loadZones(bool* ok = nullptr);
    // The zone list with the current run states.
    QList<ZoneEntry> zones();
    // Storage; each fails (false, logged) without a database or while it is not open.
    bool addZone(const ZoneRecord& zone, int* newId = nullptr);
    bool updateZone(const ZoneRecord& zone);
    bool setSortIndex(int id, int index);
    bool deleteZone(const ZoneRecord& zone);

    // Builds and starts the zone's broadcaster (true at once if it runs). False, with the reason
    // logged and nothing left behind, for an address that is not IP:port, a zone without a source
    // this build can play, or a broadcaster that fails to start.
    bool startZone(const ZoneRecord& zone, ZoneStartMode mode);
    // As startZone, for a zone of the zone list.
    bool startZoneById(int id, ZoneStartMode mode);
    void stopZone(int id);
    void stopAllZones();
    // The live voices on the zones (talkers and SIP calls above the programme).
    ZoneLiveVoices& liveVoices();
    // Why the zone stopped last (User when it never stopped since the manager was made).
    ZoneStopReason lastStopReason(int id);
    // Playlist zones: continue with file index.
    bool playFrom(int id, int index);
    void setObserver(ZoneManagerObserver* observer);
    void notifyChanged();
    // Any thread. The observer hears the running zones' levels about ten times a second until it is
    // replaced or set to null; it must not call setLevelObserver from inside the callback.
    void setLevelObserver(ZoneLevelObserver* observer);
    // Levels and health of one zone (all zero when it is not running), or of every running zone.
    ZoneLevels zoneLevels(int id);
    QList<ZoneLevels> allZoneLevels();
    // Level thread: one report to the level observer.
    void reportLevels();

    bool isRunning(int id);
    ZoneRunState runState(int id);
    QMap<int, ZoneRunState> runStates();

    // Outgoing interface of every zone started from now on (name or IPv4); empty: routing decides.
    void setMulticastInterface(const QString& nameOrAddress);
    // The scheduler of the zone list: its clock and period (for tests and for rehearsing a schedule),
    // its passes, its lock and role, and the events that fired.
    ZoneScheduler& scheduler();

    // Operation thread: carries out one queued operation.
    void execute(const ZoneOperation& operation);
    void queueOperation(const ZoneOperation& operation);
    int pendingOperations();
    // No operation queued or being carried out.
    bool operationsIdle();

    // Scheduler callbacks (scheduler thread): the zone list under its mutex; queued starts and stops.
    void visitZones(const std::function<void(const ZoneRecord& zone)>& visit) override;
    bool isZoneRunning(int id) override;
    void queueScheduledStart(int id) override;
    void queueScheduledStop(int id) override;

    // Broadcaster callbacks (send and source threads): they only record and queue.
    void onDurationReached(ZoneBroadcaster* broadcaster) override;
    void onSourcesFinished(ZoneBroadcaster* broadcaster) override;
    void onTrackOpened(ZoneBroadcaster* broadcaster, int index, const QString& path) override;

private:
    struct RunningZone {
        std::shared_ptr<ZoneBroadcaster> broadcaster;
        int serial = 0;
    };
    // startZone with the broadcaster that build makes (called under the run mutex).
    bool startBuilt(const ZoneRecord& zone, ZoneStartMode mode,
                    const std::function<ZoneSourceBuild()>& build);
    // Puts a live voice's source on the zone (above its programme, or alone when it rests), with the
    // chime first when there is one.
    bool addLiveSource(const ZoneRecord& zone, const std::shared_ptr<ZoneLiveFeed>& feed,
                       const std::shared_ptr<const PcmClip>& chime);
    // Puts the SIP call of the zone on it (above its programme, or alone when it rests).
    bool putSipCallOn(const ZoneRecord& record);
    // Copies the listed zone with id into record; false when the list has none.
    bool findZone(int id, ZoneRecord* record);
    // Removes the zone's broadcaster from the maps (only the one with serial, unless 0).
    std::shared_ptr<ZoneBroadcaster> takeBroadcaster(int id, int serial);
    void stopQueued(int id, int serial, ZoneStopReason reason);
    void queueNotify();
    int serialOf(ZoneBroadcaster* broadcaster);
    // Under the zone-list mutex, before m_zones is replaced by records.
    void forgetChangedSchedules(const QList<ZoneRecord>& records);

    ZoneStore* m_database;
    const QString m_soundsFolder;
    std::mutex m_runMutex;

    RDThreadLocker m_broadcasterMutex;
    QMap<int, RunningZone> m_broadcasters;
    QMap<int, ZoneRunState> m_runStates;
    QMap<int, ZoneStopReason> m_stopReasons;
    int m_nextSerial = 0;

    RDThreadLocker m_zoneListMutex;
    QList<ZoneEntry> m_zones;

    std::mutex m_interfaceMutex;
    QString m_interface;

    std::atomic<ZoneManagerObserver*> m_observer{nullptr};
    std::unique_ptr<ZoneOperationThread> m_operations;
    std::unique_ptr<ZoneScheduler> m_scheduler;
    std::unique_ptr<ZoneLevelReporter> m_levels;
    std::unique_ptr<ZoneLiveVoices> m_liveVoices;
};
