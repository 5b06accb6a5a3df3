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
// mutex (live sources and the zones they hold) is taken under the run mutex at most and never around
// a call into a zone or a live feed. A
// playlist's track report takes the broadcaster mutex under those two source mutexes, so no call
// into a broadcaster is made while the broadcaster mutex is held.
// Broadcasters are stopped (their threads joined) with none of the manager's mutexes held, the run
// mutex included, so that one zone slow to end never holds up the others.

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
#include "zones/manager/ZoneOperation.h"
#include "zones/schedule/ZoneSchedule.h"
#include "zones/schedule/ZoneScheduler.h"
#include "zones/sources/ZoneLiveSource.h"

class ZoneManager;
class ZoneLevelReporter;
class ZoneStore;
struct ZoneSourceBuild;

// What runs in a zone, as the zone list shows it.
struct ZoneRunState {
    enum Mode { ByUser = 0, ByScheduler = 1, BySipCall = 2, ByLive = 3 };
    enum Kind {
        Playlist = 1,
        Capture = 2,
        CaptureOther = 3,
        Stream = 4,
        SoundFile = 5,
        SipTrunk = 6,
        Live = 7,
        Announcement = 8
    };
    bool running = false;
    int mode = ByUser;
    int kind = 0;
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

// The chime played on each zone before a live announcement.
enum class ZoneLiveChime {
    None,
    ZoneOwn,  // each zone's own talk chime (a zone without one has none)
    Named,    // one bell sound (a file name in the sounds folder) on every zone
};

// A live announcement to put on zones above what they play.
struct ZoneLiveRequest {
    QList<int> zoneIds;
    QString owner;          // who talks (an account), for the log and for whoever is refused
    QString origin;         // from where (an address), for the log
    bool takeOver = false;  // take zones that carry another live source (the caller decides who may)
    std::shared_ptr<ZoneLiveFeed> feed;
    ZoneLiveChime chime = ZoneLiveChime::None;
    QString chimeName;  // with ZoneLiveChime::Named: a plain file name, no folders
};

// What became of a ZoneLiveRequest.
struct ZoneLiveResult {
    int token = 0;              // > 0: on the air; endLive(token) takes it off
    QList<int> zoneIds;         // the zones it is on
    QList<int> unknownZoneIds;  // refused: these zones do not exist
    QList<int> busyZoneIds;     // refused: these zones carry another live source...
    QString holder;             // ...of this owner
    QString error;              // why it was refused, for people
    bool badChime = false;      // refused: the named chime is not a bell sound that can be played
    int chimeMs = 0;            // the longest chime of its zones: the live input is heard after it
    bool ok() const { return token > 0; }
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
    bool startZone(const ZoneRecord& zone, int mode);
    // As startZone, for a zone of the zone list.
    bool startZoneById(int id, int mode);
    void stopZone(int id);
    void stopAllZones();
    // A call of the zone's SIP account (from caller, for the log) has started: it holds the zone live
    // (see beginLive) and a running zone gets a source for it above all its other sources (only the
    // call is heard until it ends); a zone at rest starts in SIP call mode. False when the zone is
    // unknown, when it carries another live source (the call is hung up), or when the call cannot be
    // put on it.
    bool beginSipCall(int id, const QString& caller = QString());
    // The zone's SIP call ended: the zone is free for another live source.
    void endSipCall(int id);
    // Puts the request's live source on its zones above what they play (a zone at rest starts with
    // it alone, in ByLive mode); their programme is held and comes back when it ends: when its input
    // ends (stopped, quiet, aborted), on endLive, or when its zones stop. A zone carries one live
    // source at a time: a request for a zone that is live is refused (with the holder) unless it
    // takes over; a live source that loses all its zones to take-overs is aborted. With a chime, each
    // zone plays it before the live source (a named one that cannot be played refuses the request);
    // the input's quiet time starts after it. Every begin, refusal and end is logged with who, which
    // zones, from where and how long.
    ZoneLiveResult beginLive(const ZoneLiveRequest& request);
    // Takes the live source off its zones (nothing when the token has ended).
    void endLive(int token);
    // Who holds the zone live (empty: nobody).
    QString liveHolder(int id);
    // The token of the live source on the zone (0: none).
    int liveToken(int id);
    // Why the zone stopped last (User when it never stopped since the manager was made).
    ZoneStopReason lastStopReason(int id);
    // Playlist zones: continue with file index.
    bool playFrom(int id, int index);
    // Lets the zone's events fire again.
    void clearFiredEvents(int id);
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
    ZoneSchedule::FiredEvents firedEvents(int id);

    // Outgoing interface of every zone started from now on (name or IPv4); empty: routing decides.
    void setMulticastInterface(const QString& nameOrAddress);
    // The scheduler's clock and period (for tests and for rehearsing a schedule); any thread.
    void setSchedulerClock(Clock clock, int periodMs = kSchedulerPeriodMs);
    QDateTime now();
    int schedulerPeriodMs();
    // One scheduler pass at now (ZoneScheduler::runEvents).
    void runScheduler(const QDateTime& now);
    // Timer thread: takes (or keeps) the scheduler's lock, starts the zones of restart recovery once
    // it holds the lock and the zones were read, then runs one scheduler pass.
    void schedulerPass();
    // This manager's scheduler runs (it holds the lock, or needs none); false while it waits.
    bool schedulerActive() const;
    // Called on the timer thread when this manager starts running the schedules (the program that
    // does also owns the SIP trunk); it must only queue work. Empty: none. Any thread; once it
    // returns, the old listener is not being called and will not be called again.
    void setSchedulerRoleListener(std::function<void()> listener);
    // Process id of the program that holds the scheduler lock (0: none or unknown).
    qint64 schedulerHolderPid();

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
    // A live source on the air and the zones it holds.
    struct LiveTalk {
        QString owner;
        QString origin;
        std::shared_ptr<ZoneLiveFeed> feed;  // null for a SIP call
        std::function<void()> hangUp;        // a SIP call's: ends the call (taken over)
        QList<int> requested;
        QSet<int> zones;
        QElapsedTimer since;
    };

    // startZone with the broadcaster that build makes (called under the run mutex).
    bool startBuilt(const ZoneRecord& zone, int mode, const std::function<ZoneSourceBuild()>& build);
    // Puts the talk's source on the zone (above its programme, or alone when it rests), with the
    // chime first when there is one.
    bool addLiveSource(const ZoneRecord& zone, const std::shared_ptr<ZoneLiveFeed>& feed,
                       const std::shared_ptr<const PcmClip>& chime);
    // The chime of each zone for the request (absent: none); false with the refusal set in *result
    // when the named chime cannot be played.
    bool resolveChimes(const ZoneLiveRequest& request, const QList<ZoneRecord>& records,
                       QMap<int, std::shared_ptr<const PcmClip>>* chimes, ZoneLiveResult* result);
    // Records a SIP call as the zone's live source; 0 (logged, the call hung up) when the zone carries
    // another one.
    int claimForSipCall(const ZoneRecord& zone, const QString& caller);
    // Puts the zone's SIP call on it (above its programme, or alone when it rests).
    bool putSipCallOn(const ZoneRecord& record);
    // Ends the talk: its sources leave their zones, its zones are free again; logged with why.
    void finishLive(int token, ZoneLiveFeed::EndCause cause);
    // A zone stopped: whatever live source it carried has left it.
    void releaseLiveZone(int id);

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

    // Live sources: innermost but for the operation queue; never held while calling a feed or a zone.
    std::mutex m_liveMutex;
    QMap<int, LiveTalk> m_talks;  // by token
    QMap<int, int> m_liveZones;   // zone id -> token
    int m_nextToken = 0;

    std::atomic<ZoneManagerObserver*> m_observer{nullptr};
    std::unique_ptr<ZoneOperationThread> m_operations;
    std::unique_ptr<ZoneScheduler> m_scheduler;
    std::unique_ptr<ZoneLevelReporter> m_levels;
};
