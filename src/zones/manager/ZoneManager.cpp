/*
 * Keeps the zone list read from the store, runs one broadcaster per running zone, and puts live
 * voices and SIP calls on zones above what they play. Zones enter m_broadcasters and m_runStates
 * under the broadcaster mutex before their broadcaster starts, and leave through takeBroadcaster
 * before it is stopped outside every lock. A stop asked for on a broadcaster's own thread is
 * queued with that run's serial and carried out on the operation thread by execute, so a later run
 * of the same zone is never stopped by it. Where locks nest, the run mutex comes first, then the
 * zone-list mutex, then the broadcaster mutex.
 */
#include "zones/manager/ZoneManager.h"

#include <QDebug>
#include <vector>

#include "core/RDLog.h"
#include "core/RDPaths.h"
#include "zones/manager/ZoneLevelReporter.h"
#include "zones/manager/ZoneSourceRegistry.h"
#include "zones/siptrunk/SipCallSource.h"
#include "zones/store/ZoneStore.h"

namespace {

// The instance made by createInstance; instance() returns null before it and after
// destroyInstance.
ZoneManager* g_manager = nullptr;

}  // namespace

// The word used for each stop reason in the stop log lines; a value outside the enum gives
// "unknown".
const char* zoneStopReasonName(ZoneStopReason reason) {
    switch (reason) {
        case ZoneStopReason::User:
            return "user";
        case ZoneStopReason::Schedule:
            return "schedule";
        case ZoneStopReason::SourceEnded:
            return "source ended";
        case ZoneStopReason::Error:
            return "error";
        case ZoneStopReason::Shutdown:
            return "shutdown";
    }
    return "unknown";
}

// Options from the store alone: the scheduler runs at kSchedulerPeriodMs and the other options are
// left empty.
ZoneManager::ZoneManager(ZoneStore* database)
    : ZoneManager(Options{database, true, {}, kSchedulerPeriodMs, {}, {}}) {}

// An empty sounds folder falls back to RDPaths::soundsDirectory(), and the live voices get that
// resolved folder.
ZoneManager::ZoneManager(const Options& options)
    : m_database(options.database),
      m_soundsFolder(options.soundsFolder.isEmpty() ? RDPaths::soundsDirectory() : options.soundsFolder),
      m_scheduler(std::make_unique<ZoneScheduler>(
          this, ZoneScheduler::Options{options.clock, options.schedulerPeriodMs, options.schedulerLockPath})),
      m_levels(std::make_unique<ZoneLevelReporter>(this, [this] { return allZoneLevels(); })),
      m_liveVoices(std::make_unique<ZoneLiveVoices>(this, m_soundsFolder)) {
    if (m_database && m_database->isOpen()) {
        m_database->prepareZoneTable();  // a store not open yet is prepared when loadZones opens it
    }
    if (options.runScheduler) {
        m_scheduler->start();
    }
    // Each operation pushed by queueOperation runs through execute on this thread, so queued
    // starts, stops and notifications happen off the thread that queued them.
    m_operations =
        std::make_unique<ZoneOperationThread>(QStringLiteral("ZoneOperationThread"),
                                              [this](const ZoneOperation& operation) { execute(operation); });
    m_operations->start();
}

// Teardown order: the level observer is dropped first, and the operation thread is stopped and
// joined before anything else, so no queued operation runs while the manager is being torn down;
// the scheduler stops next.
ZoneManager::~ZoneManager() {
    setLevelObserver(nullptr);
    m_operations->stop();
    m_operations->wait();
    m_scheduler->stop();
    // Collected under the broadcaster mutex and stopped after it is released: stopping joins
    // broadcaster threads whose callbacks take that mutex.
    std::vector<std::shared_ptr<ZoneBroadcaster>> left;
    {
        RDLockGuard guard(m_broadcasterMutex);
        for (const RunningZone& running : std::as_const(m_broadcasters)) {
            left.push_back(running.broadcaster);
        }
        m_broadcasters.clear();
        m_runStates.clear();
    }
    for (auto& broadcaster : left) {
        broadcaster->stop();
    }
    // Live feeds may outlive the manager: none may call back into it.
    m_liveVoices->finishAll(ZoneLiveFeed::EndCause::Shutdown);
}

ZoneManager* ZoneManager::instance() {
    return g_manager;
}

ZoneManager* ZoneManager::createInstance(ZoneStore* database, const QString& schedulerLockPath) {
    // Any earlier instance has its zones stopped and is deleted before the new one exists.
    destroyInstance();
    Options options;
    options.database = database;
    options.schedulerLockPath = schedulerLockPath;
    g_manager = new ZoneManager(options);
    return g_manager;
}

void ZoneManager::destroyInstance() {
    if (!g_manager) {
        return;
    }
    // Stopping the zones first releases each zone's live voice and logs each stop; the destructor
    // then finds no broadcasters left.
    g_manager->stopAllZones();
    delete g_manager;
    g_manager = nullptr;
}

// ---- zone storage

QList<ZoneEntry> ZoneManager::loadZones(bool* ok) {
    // Stays false without a database, so the caller sees *ok false and gets the zones already
    // known.
    bool done = false;
    QList<ZoneRecord> records;
    if (m_database) {
        // The table is prepared only for a store that was reopened and is now open.
        if (m_database->reopenIfNeeded() && m_database->isOpen()) {
            m_database->prepareZoneTable();  // the new file may hold an older table, or none
        }
        records = m_database->loadZones(&done);
    } else {
        RDLOG("no zone database, no zones loaded\n");
    }
    if (ok) {
        *ok = done;
    }
    if (!done) {
        // A database locked or being restored for a while must not stop the schedules, the SIP
        // accounts and the calls of the zones already known.
        const QList<ZoneEntry> kept = zones();
        if (m_database) {
            RDLOG("zones could not be read from %s; the %lld zones read before are kept\n",
                  qPrintable(m_database->path()), static_cast<long long>(kept.size()));
        }
        return kept;
    }
    QList<ZoneEntry> entries;
    // Held through forgetChangedSchedules and the swap, so the old list cannot change while it is
    // compared; the broadcaster mutex is taken inside it.
    RDLockGuard list(m_zoneListMutex);
    {
        RDLockGuard guard(m_broadcasterMutex);
        for (const ZoneRecord& record : std::as_const(records)) {
            // A zone that is not running gets a default ZoneRunState.
            entries.append({record, m_runStates.value(record.id)});
        }
    }
    // Must run before m_zones is replaced: it compares the new records with the old ones.
    forgetChangedSchedules(records);
    m_zones = entries;
    m_scheduler->setZonesLoaded();
    return entries;
}

// Only ids present in both the old and the new list reach zoneReplaced; new and removed zones are
// not passed on. The pointers stay valid because m_zones is not replaced until this returns.
void ZoneManager::forgetChangedSchedules(const QList<ZoneRecord>& records) {
    // Under the zone-list mutex: m_zones still holds the records as they were.
    QMap<int, const ZoneRecord*> before;
    for (const ZoneEntry& entry : std::as_const(m_zones)) {
        before.insert(entry.zone.id, &entry.zone);
    }
    for (const ZoneRecord& record : records) {
        if (const ZoneRecord* old = before.value(record.id)) {
            m_scheduler->zoneReplaced(*old, record);
        }
    }
}

// The two mutexes are taken one after the other, never together, so a state may be newer than the
// copied list.
QList<ZoneEntry> ZoneManager::zones() {
    QList<ZoneEntry> entries;
    {
        RDLockGuard guard(m_zoneListMutex);
        entries = m_zones;
    }
    RDLockGuard guard(m_broadcasterMutex);
    for (ZoneEntry& entry : entries) {
        entry.state = m_runStates.value(entry.zone.id);
    }
    return entries;
}

// Each of these store calls returns false with a log line when there is no database; the loaded
// list only shows a change after the next loadZones.
bool ZoneManager::addZone(const ZoneRecord& zone, int* newId) {
    if (!m_database) {
        RDLOG("no zone database, zone \"%s\" not added\n", qPrintable(zone.name));
        return false;
    }
    return m_database->insertZone(zone, newId);
}

bool ZoneManager::updateZone(const ZoneRecord& zone) {
    if (!m_database) {
        RDLOG("no zone database, zone %d not updated\n", zone.id);
        return false;
    }
    return m_database->updateZone(zone);
}

bool ZoneManager::setSortIndex(int id, int index) {
    if (!m_database) {
        RDLOG("no zone database, zone %d not moved\n", id);
        return false;
    }
    return m_database->setSortIndex(id, index);
}

bool ZoneManager::deleteZone(const ZoneRecord& zone) {
    if (!m_database) {
        RDLOG("no zone database, zone %d not deleted\n", zone.id);
        return false;
    }
    return m_database->deleteZone(zone.id);
}

// ---- running zones

bool ZoneManager::startZone(const ZoneRecord& zone, ZoneStartMode mode) {
    // The build is deferred into the lambda, so the registry builds sources only after startBuilt
    // has found the zone not running and its address valid.
    return startBuilt(zone, mode, [&] { return ZoneSourceRegistry::build(zone, mode); });
}

bool ZoneManager::startBuilt(const ZoneRecord& zone, ZoneStartMode mode,
                             const std::function<ZoneSourceBuild()>& build) {
    bool started = false;
    std::shared_ptr<ZoneBroadcaster> failed;
    {
        // Held across the running check and the insertion, so two starts of one zone cannot both
        // build a broadcaster.
        std::lock_guard<std::mutex> run(m_runMutex);
        if (isRunning(zone.id)) {
            // A running zone counts as started; its mode and sources stay as they were.
            return true;
        }
        QString ip;
        int port = 0;
        // An address that does not split into IP and port refuses before anything is built.
        if (!zone.splitAddress(&ip, &port)) {
            RDLOG("zone %d: address \"%s\" is not IP:port\n", zone.id, qPrintable(zone.address));
            return false;
        }
        const ZoneSourceBuild built = build();
        const std::shared_ptr<ZoneBroadcaster>& broadcaster = built.broadcaster;
        if (!broadcaster) {
            // A failed build returns without an entry in the maps and without a notification.
            return false;
        }
        ZoneRunState state;
        state.kind = built.kind;
        state.currentTrack = built.currentTrack;
        broadcaster->setZoneId(zone.id);
        broadcaster->setCodec(zone.codec);
        broadcaster->setObserver(static_cast<ZoneBroadcasterObserver*>(this));
        {
            std::lock_guard<std::mutex> settings(m_interfaceMutex);
            broadcaster->setMulticastInterface(m_interface);
        }
        state.running = true;
        state.mode = mode;
        // The start time comes from the scheduler's clock, so a test clock given in the options is
        // used here too.
        state.startedAt = m_scheduler->now();
        // In the maps before it starts, so that its first callbacks find it.
        {
            RDLockGuard guard(m_broadcasterMutex);
            // Each run gets a new serial; callbacks and queued stops carry it, so a stop meant for
            // an earlier run of this zone cannot hit this one.
            m_broadcasters.insert(zone.id, {broadcaster, ++m_nextSerial});
            m_runStates.insert(zone.id, state);
        }
        const int result = broadcaster->start(ip, port);
        if (result < 0) {
            // Serial 0 takes whatever is registered, which is this broadcaster since the run mutex
            // is still held.
            takeBroadcaster(zone.id, 0);
            failed = broadcaster;  // stopped below, outside the run lock
            RDLOG("zone %d: start failure %d\n", zone.id, result);
        } else {
            RDLOG("zone %d \"%s\" started, mode %d, kind %d, to %s:%d\n", zone.id, qPrintable(zone.name),
                  static_cast<int>(mode), static_cast<int>(state.kind), qPrintable(ip), port);
            started = true;
        }
    }
    if (failed) {
        failed->stop();
    }
    // Queued after both a start and a start failure; the early returns above queue nothing.
    queueNotify();
    return started;
}

// Searches the loaded list, not the store; *record is left untouched when the id is not found.
bool ZoneManager::findZone(int id, ZoneRecord* record) {
    RDLockGuard guard(m_zoneListMutex);
    for (const ZoneEntry& entry : std::as_const(m_zones)) {
        if (entry.zone.id == id) {
            *record = entry.zone;
            return true;
        }
    }
    return false;
}

// A running zone gets one more source; a zone at rest is started in ByLive mode with the live
// source as its only source.
bool ZoneManager::addLiveSource(const ZoneRecord& zone, const std::shared_ptr<ZoneLiveFeed>& feed,
                                const std::shared_ptr<const PcmClip>& chime) {
    {
        // Released before startBuilt below, which takes the run mutex itself.
        std::lock_guard<std::mutex> run(m_runMutex);
        std::shared_ptr<ZoneBroadcaster> broadcaster;
        {
            RDLockGuard guard(m_broadcasterMutex);
            broadcaster = m_broadcasters.value(zone.id).broadcaster;
        }
        if (broadcaster) {
            auto source = std::make_unique<ZoneLiveSource>(feed, zone.id);
            source->setCodec(broadcaster->codec());
            // One above the highest priority present (a zone at 2 gets a live source at 3), so the
            // voice is heard above every other source.
            source->setPriority(broadcaster->maxPriority() + 1);
            source->setChime(chime);
            if (!source->start()) {
                // A source that will not start is dropped and the zone keeps playing as it was.
                return false;
            }
            broadcaster->addSource(std::move(source));
            return true;
        }
    }
    return startBuilt(zone, ZoneStartMode::ByLive, [&] {
        ZoneSourceBuild built;
        built.broadcaster = std::make_shared<ZoneBroadcaster>();
        auto source = std::make_unique<ZoneLiveSource>(feed, zone.id);
        source->setChime(chime);
        built.broadcaster->addSource(std::move(source));
        built.kind = ZoneSourceKind::Live;
        return built;
    });
}

// Same pattern as addLiveSource: a running zone gets a SIP call source above all its sources, a
// zone at rest starts in BySipCall mode with what the registry builds for that mode.
bool ZoneManager::putSipCallOn(const ZoneRecord& record) {
    const int id = record.id;
    {
        std::lock_guard<std::mutex> run(m_runMutex);
        std::shared_ptr<ZoneBroadcaster> broadcaster;
        {
            RDLockGuard guard(m_broadcasterMutex);
            broadcaster = m_broadcasters.value(id).broadcaster;
        }
        if (broadcaster) {
            std::unique_ptr<SipCallSource> source = ZoneSourceRegistry::sipCallSource(record);
            source->setCodec(broadcaster->codec());
            source->setPriority(broadcaster->maxPriority() + 1);
            if (!source->start()) {
                // The source is stopped before it is discarded when its start fails.
                source->stop();
                return false;
            }
            broadcaster->addSource(std::move(source));
            RDLOG("zone %d: SIP call added above the zone's other sources\n", id);
            return true;
        }
    }
    return startZone(record, ZoneStartMode::BySipCall);
}

bool ZoneManager::startZoneById(int id, ZoneStartMode mode) {
    ZoneRecord record;
    // Only zones of the loaded list can be started by id; an unknown id is logged and refused.
    if (!findZone(id, &record)) {
        RDLOG("zone %d is not in the zone list\n", id);
        return false;
    }
    return startZone(record, mode);
}

// Serial 0 takes whatever runs on the zone; a non-zero serial takes only that run. The broadcaster
// and its run state leave together; null when nothing matched.
std::shared_ptr<ZoneBroadcaster> ZoneManager::takeBroadcaster(int id, int serial) {
    RDLockGuard guard(m_broadcasterMutex);
    const auto it = m_broadcasters.find(id);
    if (it == m_broadcasters.end() || (serial != 0 && it->serial != serial)) {
        return nullptr;
    }
    std::shared_ptr<ZoneBroadcaster> broadcaster = it->broadcaster;
    m_broadcasters.erase(it);
    m_runStates.remove(id);
    return broadcaster;
}

void ZoneManager::stopQueued(int id, int serial, ZoneStopReason reason) {
    std::shared_ptr<ZoneBroadcaster> broadcaster;
    {
        std::lock_guard<std::mutex> run(m_runMutex);
        broadcaster = takeBroadcaster(id, serial);
        if (broadcaster) {
            RDLockGuard guard(m_broadcasterMutex);
            // The reason is recorded only when a run was actually taken.
            m_stopReasons.insert(id, reason);
        }
    }
    if (broadcaster) {
        // Joins its threads with no lock of the manager held: a source that is slow to end cannot
        // hold up other zones' starts and stops.
        broadcaster->stop();
        RDLOG("zone %d stopped (%s)\n", id, zoneStopReasonName(reason));
        // The zone's live voice is released only after its broadcaster has stopped.
        m_liveVoices->releaseZone(id);
    }
    // Queued even when nothing was running.
    queueNotify();
}

void ZoneManager::stopZone(int id) {
    // Serial 0: stops whatever run the zone has.
    stopQueued(id, 0, ZoneStopReason::User);
}

ZoneLiveVoices& ZoneManager::liveVoices() {
    return *m_liveVoices;
}

ZoneStopReason ZoneManager::lastStopReason(int id) {
    RDLockGuard guard(m_broadcasterMutex);
    // A zone never stopped reports User.
    return m_stopReasons.value(id, ZoneStopReason::User);
}

// All three locks are held while every broadcaster leaves the maps, with Shutdown as each zone's
// stop reason; the broadcasters are stopped afterwards with no lock held.
void ZoneManager::stopAllZones() {
    std::vector<std::shared_ptr<ZoneBroadcaster>> stopping;
    {
        std::lock_guard<std::mutex> run(m_runMutex);
        {
            RDLockGuard list(m_zoneListMutex);
            RDLockGuard guard(m_broadcasterMutex);
            for (const ZoneEntry& entry : std::as_const(m_zones)) {
                const auto it = m_broadcasters.find(entry.zone.id);
                if (it != m_broadcasters.end()) {
                    stopping.push_back(it->broadcaster);
                    m_broadcasters.erase(it);
                    m_runStates.remove(entry.zone.id);
                    m_stopReasons.insert(entry.zone.id, ZoneStopReason::Shutdown);
                }
            }
            if (!m_broadcasters.isEmpty()) {
                // Zones that left the list while they ran.
                qDebug() << "map not clear";
                for (auto it = m_broadcasters.begin(); it != m_broadcasters.end(); ++it) {
                    stopping.push_back(it->broadcaster);
                    m_runStates.remove(it.key());
                    m_stopReasons.insert(it.key(), ZoneStopReason::Shutdown);
                }
                m_broadcasters.clear();
            }
        }
    }
    for (auto& broadcaster : stopping) {
        // Read before stop, for the log line and the live voice release.
        const int id = broadcaster->zoneId();
        broadcaster->stop();
        RDLOG("zone %d stopped (%s)\n", id, zoneStopReasonName(ZoneStopReason::Shutdown));
        m_liveVoices->releaseZone(id);
    }
    queueNotify();
}

bool ZoneManager::playFrom(int id, int index) {
    std::shared_ptr<ZoneBroadcaster> broadcaster;
    {
        RDLockGuard guard(m_broadcasterMutex);
        broadcaster = m_broadcasters.value(id).broadcaster;
    }
    // Outside the mutex: the jump reports the opened file back to this manager.
    return broadcaster && broadcaster->playFrom(index);
}

void ZoneManager::setObserver(ZoneManagerObserver* observer) {
    // Atomic, so queueNotify and the Notify operation can read it from any thread.
    m_observer.store(observer);
}

void ZoneManager::notifyChanged() {
    queueNotify();
}

void ZoneManager::setLevelObserver(ZoneLevelObserver* observer) {
    m_levels->setObserver(observer);
}

QList<ZoneLevels> ZoneManager::allZoneLevels() {
    // Only shared pointers are copied under the mutex; the levels are read outside it, and a zone
    // stopped meanwhile still answers since its pointer is held.
    std::vector<std::shared_ptr<ZoneBroadcaster>> running;
    {
        RDLockGuard guard(m_broadcasterMutex);
        for (const RunningZone& zone : std::as_const(m_broadcasters)) {
            running.push_back(zone.broadcaster);
        }
    }
    QList<ZoneLevels> levels;
    for (const auto& broadcaster : running) {
        levels.append(broadcaster->levels());
    }
    return levels;
}

ZoneLevels ZoneManager::zoneLevels(int id) {
    std::shared_ptr<ZoneBroadcaster> broadcaster;
    {
        RDLockGuard guard(m_broadcasterMutex);
        broadcaster = m_broadcasters.value(id).broadcaster;
    }
    if (broadcaster) {
        return broadcaster->levels();
    }
    // A zone not running gives default levels with only its id set.
    ZoneLevels none;
    none.zoneId = id;
    return none;
}

void ZoneManager::reportLevels() {
    m_levels->report();
}

void ZoneManager::queueNotify() {
    // Without an observer nothing is queued; a Notify carries zone id -1.
    if (m_observer.load()) {
        queueOperation({ZoneOperation::Notify, -1, 0});
    }
}

bool ZoneManager::isRunning(int id) {
    // True from the insertion before a broadcaster starts until it is taken, so also during a
    // start that fails.
    RDLockGuard guard(m_broadcasterMutex);
    return m_broadcasters.contains(id);
}

ZoneRunState ZoneManager::runState(int id) {
    RDLockGuard guard(m_broadcasterMutex);
    return m_runStates.value(id);
}

QMap<int, ZoneRunState> ZoneManager::runStates() {
    RDLockGuard guard(m_broadcasterMutex);
    return m_runStates;
}

// Read only by startBuilt: zones already running keep the interface they started with.
void ZoneManager::setMulticastInterface(const QString& nameOrAddress) {
    std::lock_guard<std::mutex> lock(m_interfaceMutex);
    m_interface = nameOrAddress;
}

// ---- scheduler

ZoneScheduler& ZoneManager::scheduler() {
    return *m_scheduler;
}

void ZoneManager::visitZones(const std::function<void(const ZoneRecord& zone)>& visit) {
    // visit runs with the zone-list mutex held.
    RDLockGuard list(m_zoneListMutex);
    for (const ZoneEntry& entry : std::as_const(m_zones)) {
        visit(entry.zone);
    }
}

bool ZoneManager::isZoneRunning(int id) {
    return isRunning(id);
}

void ZoneManager::queueScheduledStart(int id) {
    queueOperation({ZoneOperation::Start, id, static_cast<int>(ZoneStartMode::ByScheduler)});
}

void ZoneManager::queueScheduledStop(int id) {
    // Serial 0: the scheduled stop applies to whatever run the zone has.
    queueOperation({ZoneOperation::Stop, id, 0, static_cast<int>(ZoneStopReason::Schedule)});
}

// ---- operations and callbacks

void ZoneManager::queueOperation(const ZoneOperation& operation) {
    m_operations->push(operation);
}

int ZoneManager::pendingOperations() {
    return m_operations->pending();
}

bool ZoneManager::operationsIdle() {
    return m_operations->isIdle();
}

// Runs on the operation thread; Notify calls the observer on that thread.
void ZoneManager::execute(const ZoneOperation& operation) {
    switch (operation.type) {
        case ZoneOperation::Start:
            startZoneById(operation.zoneId, static_cast<ZoneStartMode>(operation.argument));
            break;
        case ZoneOperation::Stop:
            stopQueued(operation.zoneId, operation.argument, static_cast<ZoneStopReason>(operation.reason));
            break;
        case ZoneOperation::LiveEnded:
            // For LiveEnded the argument is the live voice's token.
            m_liveVoices->finish(operation.argument, ZoneLiveFeed::EndCause::InputEnded);
            break;
        case ZoneOperation::Notify:
            if (ZoneManagerObserver* observer = m_observer.load()) {
                observer->onZonesChanged(this);
            }
            break;
        default:
            RDLOG("unknown zone operation %d\n", operation.type);
            break;
    }
}

// 0 when the broadcaster is no longer the one registered for its zone (stopped or replaced by a
// new run).
int ZoneManager::serialOf(ZoneBroadcaster* broadcaster) {
    RDLockGuard guard(m_broadcasterMutex);
    const auto it = m_broadcasters.find(broadcaster->zoneId());
    return it != m_broadcasters.end() && it->broadcaster.get() == broadcaster ? it->serial : 0;
}

void ZoneManager::onDurationReached(ZoneBroadcaster* broadcaster) {
    onSourcesFinished(broadcaster);
}

void ZoneManager::onSourcesFinished(ZoneBroadcaster* broadcaster) {
    // Never stopped from here: stopping joins the thread this call runs on.
    if (const int serial = serialOf(broadcaster)) {
        const ZoneStopReason reason =
            broadcaster->sourceFailed() ? ZoneStopReason::Error : ZoneStopReason::SourceEnded;
        queueOperation({ZoneOperation::Stop, broadcaster->zoneId(), serial, static_cast<int>(reason)});
    }
}

void ZoneManager::onTrackOpened(ZoneBroadcaster* broadcaster, int index, const QString&) {
    {
        RDLockGuard guard(m_broadcasterMutex);
        const auto it = m_broadcasters.find(broadcaster->zoneId());
        // Callbacks of a broadcaster no longer registered change nothing and queue no
        // notification.
        if (it == m_broadcasters.end() || it->broadcaster.get() != broadcaster) {
            return;  // a zone being stopped
        }
        m_runStates[broadcaster->zoneId()].currentTrack = index;
    }
    queueNotify();
}
