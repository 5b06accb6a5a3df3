#include "RDRTPManager.h"

#include <QDebug>
#include <vector>

#include "RDFileLock.h"
#include "RDLog.h"
#include "RDRTPTimerThread.h"
#include "RTPDatabase.h"
#include "RTPDeviceMulticast.h"
#include "RTPSipAudioReader.h"
#include "RTPSipMulticast.h"
#include "RTPZoneLevelThread.h"

namespace {

RDRTPManager* g_manager = nullptr;

}  // namespace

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

RDRTPManager::RDRTPManager(RTPDatabase* database)
    : RDRTPManager(Options{database, true, {}, kSchedulerPeriodMs, {}}) {}

RDRTPManager::RDRTPManager(const Options& options)
    : m_database(options.database), m_clock(options.clock), m_periodMs(options.schedulerPeriodMs) {
    if (m_database && m_database->isOpen()) {
        m_database->prepareZoneTable();  // a store not open yet is prepared when loadZones opens it
    }
    if (!options.schedulerLockPath.isEmpty()) {
        m_schedulerLock = std::make_unique<RDFileLock>(options.schedulerLockPath);
    }
    if (options.runScheduler) {
        m_timer = std::make_unique<RDRTPTimerThread>(this);
        m_timer->start();
    }
    m_operations = std::make_unique<RTPMulticastOperationThread>(this);
    m_operations->start();
}

RDRTPManager::~RDRTPManager() {
    setLevelObserver(nullptr);
    m_operations->stop();
    m_operations->wait();
    if (m_timer) {
        m_timer->stop();
        m_timer->wait();
    }
    std::vector<std::shared_ptr<RTPMulticast>> left;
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
}

RDRTPManager* RDRTPManager::instance() {
    return g_manager;
}

RDRTPManager* RDRTPManager::createInstance(RTPDatabase* database, const QString& schedulerLockPath) {
    destroyInstance();
    Options options;
    options.database = database;
    options.schedulerLockPath = schedulerLockPath;
    g_manager = new RDRTPManager(options);
    return g_manager;
}

void RDRTPManager::destroyInstance() {
    if (!g_manager) {
        return;
    }
    g_manager->stopAllZones();
    delete g_manager;
    g_manager = nullptr;
}

// ---- zone storage

QList<ZoneEntry> RDRTPManager::loadZones(bool* ok) {
    bool done = false;
    QList<RDRTP> records;
    if (m_database) {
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
    RDLockGuard list(m_zoneListMutex);
    {
        RDLockGuard guard(m_broadcasterMutex);
        for (const RDRTP& record : std::as_const(records)) {
            entries.append({record, m_runStates.value(record.id)});
        }
        forgetChangedSchedules(records);
    }
    m_zones = entries;
    if (!m_zonesLoaded.exchange(true) && m_timer) {
        m_timer->wake();  // restart recovery need not wait for the next period
    }
    return entries;
}

void RDRTPManager::forgetChangedSchedules(const QList<RDRTP>& records) {
    // Under both list mutexes: m_zones still holds the records as they were.
    QMap<int, QString> before;
    for (const ZoneEntry& entry : std::as_const(m_zones)) {
        before.insert(entry.zone.id, RDRTPSchedule::scheduleText(entry.zone));
    }
    for (const RDRTP& record : records) {
        const auto old = before.constFind(record.id);
        if (old == before.constEnd() || *old == RDRTPSchedule::scheduleText(record)) {
            continue;
        }
        // A changed schedule starts afresh today, except for events that fired this very minute
        // (the edit must not make them fire twice).
        RDRTPSchedule::FiredEvents& fired = m_firedEvents[record.id];
        const QDateTime current = now();
        for (auto it = fired.begin(); it != fired.end();) {
            const bool thisMinute = it->isValid() && it->date() == current.date() &&
                                    it->time().hour() == current.time().hour() &&
                                    it->time().minute() == current.time().minute();
            it = thisMinute ? std::next(it) : fired.erase(it);
        }
        RDLOG("zone %d: schedule changed, its events of today can fire\n", record.id);
    }
}

QList<ZoneEntry> RDRTPManager::zones() {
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

bool RDRTPManager::addZone(const RDRTP& zone, int* newId) {
    if (!m_database) {
        RDLOG("no zone database, zone \"%s\" not added\n", qPrintable(zone.name));
        return false;
    }
    return m_database->insertZone(zone, newId);
}

bool RDRTPManager::updateZone(const RDRTP& zone) {
    if (!m_database) {
        RDLOG("no zone database, zone %d not updated\n", zone.id);
        return false;
    }
    return m_database->updateZone(zone);
}

bool RDRTPManager::setSortIndex(int id, int index) {
    if (!m_database) {
        RDLOG("no zone database, zone %d not moved\n", id);
        return false;
    }
    return m_database->setSortIndex(id, index);
}

bool RDRTPManager::deleteZone(const RDRTP& zone) {
    if (!m_database) {
        RDLOG("no zone database, zone %d not deleted\n", zone.id);
        return false;
    }
    return m_database->deleteZone(zone.id);
}

// ---- running zones

std::shared_ptr<RTPMulticast> RDRTPManager::createDeviceBroadcaster(const RDRTP& zone, ZoneRunState* state) {
    state->kind = zone.deviceType == 0 ? ZoneRunState::Capture : ZoneRunState::CaptureOther;
    auto capture = std::make_shared<RTPDeviceMulticast>();
    capture->setDevice({zone.deviceId, zone.deviceName, zone.deviceType});
    return capture;
}

std::shared_ptr<RTPMulticast> RDRTPManager::createSipBroadcaster(const RDRTP& zone, ZoneRunState* state) {
    if (!zone.hasFlag(RDRTP::FlagSipTrunk)) {
        RDLOG("zone %d: started for a SIP call but is not a SIP trunk zone\n", zone.id);
        return nullptr;
    }
    state->kind = ZoneRunState::SipTrunk;
    auto sip = std::make_shared<RTPSipMulticast>();
    sip->setSipParams(zone.sipServer.trimmed(), zone.sipPort, zone.sipAccount, zone.sipPassword, zone.sipName,
                      zone.sipExpire);
    return sip;
}

std::shared_ptr<RTPMulticast> RDRTPManager::createBroadcaster(const RDRTP& zone, int mode,
                                                              ZoneRunState* state) {
    state->currentTrack = -1;
    if (mode == ZoneRunState::BySipCall) {
        return createSipBroadcaster(zone, state);
    }
    if (mode != ZoneRunState::ByUser && mode != ZoneRunState::ByScheduler) {
        RDLOG("zone %d: unknown start mode %d\n", zone.id, mode);
        return nullptr;
    }
    switch (zone.sourceFlag()) {
        case RDRTP::FlagDevice:
            return createDeviceBroadcaster(zone, state);
        case RDRTP::FlagFiles: {
            auto playlist = std::make_shared<RTPFilesMulticast>();
            playlist->setFiles(zone.fileList());
            playlist->setLoops(zone.filesLoops);
            playlist->setObserver(static_cast<RTPFilesMulticastObserver*>(this));
            state->kind = ZoneRunState::Playlist;
            state->currentTrack = 0;
            return playlist;
        }
        case RDRTP::FlagStream: {
            auto stream = std::make_shared<RTPStreamMulticast>();
            stream->setUrl(zone.streamUrl);
            stream->setLoops(-1);  // reconnect for as long as the zone runs
            stream->setObserver(static_cast<RTPStreamMulticastObserver*>(this));
            state->kind = ZoneRunState::Stream;
            return stream;
        }
        case RDRTP::FlagSound: {
            auto sound = std::make_shared<RTPFileMulticast>();
            sound->setPath(zone.soundPath);
            if (zone.soundLoopType == RDRTP::SoundForDuration && zone.soundDuration > 0) {
                sound->setDuration(zone.soundDuration);
                sound->setLoops(-1);
            } else if (zone.soundLoopType == RDRTP::SoundCount) {
                // A count of 0 or less plays once: the bell must never ring forever by mistake.
                sound->setLoops(std::max(zone.soundLoops, 1) - 1);
            }
            sound->setObserver(static_cast<RTPFileMulticastObserver*>(this));
            state->kind = ZoneRunState::SoundFile;
            return sound;
        }
        default:
            RDLOG("zone %d: no source selected (flags 0x%x)\n", zone.id, static_cast<unsigned>(zone.flags));
            return nullptr;
    }
}

bool RDRTPManager::startZone(const RDRTP& zone, int mode) {
    bool started = false;
    std::shared_ptr<RTPMulticast> failed;
    {
        std::lock_guard<std::mutex> run(m_runMutex);
        if (isRunning(zone.id)) {
            return true;
        }
        QString ip;
        int port = 0;
        if (!zone.splitAddress(&ip, &port)) {
            RDLOG("zone %d: address \"%s\" is not IP:port\n", zone.id, qPrintable(zone.address));
            return false;
        }
        ZoneRunState state;
        std::shared_ptr<RTPMulticast> broadcaster = createBroadcaster(zone, mode, &state);
        if (!broadcaster) {
            return false;
        }
        broadcaster->setZoneId(zone.id);
        broadcaster->setCodec(zone.codec);
        broadcaster->setObserver(static_cast<RTPMulticastObserver*>(this));
        {
            std::lock_guard<std::mutex> settings(m_settingsMutex);
            broadcaster->setMulticastInterface(m_interface);
        }
        state.running = true;
        state.mode = mode;
        state.startedAt = now();
        // In the maps before it starts, so that its first callbacks find it.
        {
            RDLockGuard guard(m_broadcasterMutex);
            m_broadcasters.insert(zone.id, {broadcaster, ++m_nextSerial});
            m_runStates.insert(zone.id, state);
        }
        const int result = broadcaster->start(ip, port);
        if (result < 0) {
            takeBroadcaster(zone.id, 0);
            failed = broadcaster;  // stopped below, outside the run lock
            RDLOG("zone %d: start failure %d\n", zone.id, result);
        } else {
            RDLOG("zone %d \"%s\" started, mode %d, kind %d, to %s:%d\n", zone.id, qPrintable(zone.name),
                  mode, state.kind, qPrintable(ip), port);
            started = true;
        }
    }
    if (failed) {
        failed->stop();
    }
    queueNotify();
    return started;
}

bool RDRTPManager::findZone(int id, RDRTP* record) {
    RDLockGuard guard(m_zoneListMutex);
    for (const ZoneEntry& entry : std::as_const(m_zones)) {
        if (entry.zone.id == id) {
            *record = entry.zone;
            return true;
        }
    }
    return false;
}

bool RDRTPManager::addSipCallReader(int id) {
    RDRTP record;
    if (!findZone(id, &record)) {
        RDLOG("zone %d: a SIP call started, but the zone is not in the zone list\n", id);
        return false;
    }
    {
        std::lock_guard<std::mutex> run(m_runMutex);
        std::shared_ptr<RTPMulticast> broadcaster;
        {
            RDLockGuard guard(m_broadcasterMutex);
            broadcaster = m_broadcasters.value(id).broadcaster;
        }
        if (broadcaster) {
            auto reader = std::make_unique<RTPSipAudioReader>();
            reader->setSipParams(record.sipServer.trimmed(), record.sipPortNumber(), record.sipAccount,
                                 record.sipPassword, record.sipName, record.sipExpireSeconds());
            reader->setCodec(broadcaster->codec());
            reader->setPriority(broadcaster->maxPriority() + 1);
            if (!reader->start()) {
                reader->stop();
                return false;
            }
            broadcaster->addReader(std::move(reader));
            RDLOG("zone %d: SIP call added above the zone's other sources\n", id);
            return true;
        }
    }
    return startZone(record, ZoneRunState::BySipCall);
}

bool RDRTPManager::startZoneById(int id, int mode) {
    RDRTP record;
    if (!findZone(id, &record)) {
        RDLOG("zone %d is not in the zone list\n", id);
        return false;
    }
    return startZone(record, mode);
}

std::shared_ptr<RTPMulticast> RDRTPManager::takeBroadcaster(int id, int serial) {
    RDLockGuard guard(m_broadcasterMutex);
    const auto it = m_broadcasters.find(id);
    if (it == m_broadcasters.end() || (serial != 0 && it->serial != serial)) {
        return nullptr;
    }
    std::shared_ptr<RTPMulticast> broadcaster = it->broadcaster;
    m_broadcasters.erase(it);
    m_runStates.remove(id);
    return broadcaster;
}

void RDRTPManager::stopQueued(int id, int serial, ZoneStopReason reason) {
    std::shared_ptr<RTPMulticast> broadcaster;
    {
        std::lock_guard<std::mutex> run(m_runMutex);
        broadcaster = takeBroadcaster(id, serial);
        if (broadcaster) {
            RDLockGuard guard(m_broadcasterMutex);
            m_stopReasons.insert(id, reason);
        }
    }
    if (broadcaster) {
        // Joins its threads with no lock of the manager held: a reader that is slow to end cannot
        // hold up other zones' starts and stops.
        broadcaster->stop();
        RDLOG("zone %d stopped (%s)\n", id, zoneStopReasonName(reason));
    }
    queueNotify();
}

void RDRTPManager::stopZone(int id) {
    stopQueued(id, 0, ZoneStopReason::User);
}

ZoneStopReason RDRTPManager::lastStopReason(int id) {
    RDLockGuard guard(m_broadcasterMutex);
    return m_stopReasons.value(id, ZoneStopReason::User);
}

void RDRTPManager::stopAllZones() {
    std::vector<std::shared_ptr<RTPMulticast>> stopping;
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
        const int id = broadcaster->zoneId();
        broadcaster->stop();
        RDLOG("zone %d stopped (%s)\n", id, zoneStopReasonName(ZoneStopReason::Shutdown));
    }
    queueNotify();
}

bool RDRTPManager::playFrom(int id, int index) {
    std::shared_ptr<RTPMulticast> broadcaster;
    {
        RDLockGuard guard(m_broadcasterMutex);
        broadcaster = m_broadcasters.value(id).broadcaster;
    }
    // Outside the mutex: the jump reports the opened file back to this manager.
    auto* playlist = dynamic_cast<RTPFilesMulticast*>(broadcaster.get());
    return playlist && playlist->playFrom(index);
}

void RDRTPManager::clearFiredEvents(int id) {
    RDLockGuard guard(m_broadcasterMutex);
    m_firedEvents.remove(id);
}

void RDRTPManager::setObserver(RDRTPObserver* observer) {
    m_observer.store(observer);
}

void RDRTPManager::notifyChanged() {
    queueNotify();
}

void RDRTPManager::setLevelObserver(RDRTPLevelObserver* observer) {
    std::unique_ptr<RTPZoneLevelThread> ending;
    {
        std::lock_guard<std::mutex> lock(m_levelMutex);
        m_levelObserver.store(observer);
        if (observer && !m_levelThread) {
            m_levelThread = std::make_unique<RTPZoneLevelThread>(this);
            m_levelThread->start();
        } else if (!observer) {
            ending = std::move(m_levelThread);
        }
    }
    if (ending) {
        ending->stop();
        ending->wait();  // after this, the old observer is not called again
    }
}

QList<ZoneLevels> RDRTPManager::allZoneLevels() {
    std::vector<std::shared_ptr<RTPMulticast>> running;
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

ZoneLevels RDRTPManager::zoneLevels(int id) {
    std::shared_ptr<RTPMulticast> broadcaster;
    {
        RDLockGuard guard(m_broadcasterMutex);
        broadcaster = m_broadcasters.value(id).broadcaster;
    }
    if (broadcaster) {
        return broadcaster->levels();
    }
    ZoneLevels none;
    none.zoneId = id;
    return none;
}

void RDRTPManager::reportLevels() {
    RDRTPLevelObserver* observer = m_levelObserver.load();
    if (!observer) {
        return;
    }
    const QList<ZoneLevels> levels = allZoneLevels();
    if (levels.isEmpty() && !m_levelsReported) {
        return;  // nothing runs, and the observer already knows
    }
    m_levelsReported = !levels.isEmpty();
    observer->onZoneLevels(this, levels);
}

void RDRTPManager::queueNotify() {
    if (m_observer.load()) {
        queueOperation({ZoneOperation::Notify, -1, 0});
    }
}

bool RDRTPManager::isRunning(int id) {
    RDLockGuard guard(m_broadcasterMutex);
    return m_broadcasters.contains(id);
}

ZoneRunState RDRTPManager::runState(int id) {
    RDLockGuard guard(m_broadcasterMutex);
    return m_runStates.value(id);
}

QMap<int, ZoneRunState> RDRTPManager::runStates() {
    RDLockGuard guard(m_broadcasterMutex);
    return m_runStates;
}

RDRTPSchedule::FiredEvents RDRTPManager::firedEvents(int id) {
    RDLockGuard guard(m_broadcasterMutex);
    return m_firedEvents.value(id);
}

void RDRTPManager::setMulticastInterface(const QString& nameOrAddress) {
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    m_interface = nameOrAddress;
}

// ---- scheduler

void RDRTPManager::setSchedulerClock(Clock clock, int periodMs) {
    {
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        m_clock = std::move(clock);
        m_periodMs = periodMs > 0 ? periodMs : kSchedulerPeriodMs;
    }
    if (m_timer) {
        m_timer->wake();
    }
}

QDateTime RDRTPManager::now() {
    Clock clock;
    {
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        clock = m_clock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

int RDRTPManager::schedulerPeriodMs() {
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    return m_periodMs;
}

void RDRTPManager::runScheduler(const QDateTime& now) {
    RDLockGuard list(m_zoneListMutex);
    if (m_zones.isEmpty()) {
        return;
    }
    const QList<ZoneEntry> zones = m_zones;
    RDLockGuard guard(m_broadcasterMutex);
    for (const ZoneEntry& entry : zones) {
        const RDRTP& zone = entry.zone;
        if (!RDRTPSchedule::isScheduled(zone)) {
            continue;
        }
        const QList<RDRTPEvent> firing = RDRTPSchedule::evaluate(zone, now, m_firedEvents[zone.id]);
        for (const RDRTPEvent& event : firing) {
            qDebug().noquote() << "current = " + now.time().toString(QStringLiteral("HH:mm:ss"));
            qDebug().noquote() << "time = " + event.time.toString(QStringLiteral("HH:mm"));
            qDebug().noquote() << "operation = " + QString::number(event.operation);
            RDLOG("zone %d: event %d at %s, operation %d\n", zone.id, event.index + 1,
                  qPrintable(event.time.toString(QStringLiteral("HH:mm"))), event.operation);
            if (event.operation == RDRTPEvent::Start) {
                queueOperation({ZoneOperation::Start, zone.id, ZoneRunState::ByScheduler});
            } else if (event.operation == RDRTPEvent::Stop) {
                queueOperation({ZoneOperation::Stop, zone.id, 0, static_cast<int>(ZoneStopReason::Schedule)});
            }
        }
    }
}

void RDRTPManager::schedulerPass() {
    const QDateTime current = now();
    if (m_schedulerLock && !m_schedulerLock->isLocked()) {
        if (!m_schedulerLock->tryLock()) {
            if (!m_deferring) {
                m_deferring = true;
                const QString reason = m_schedulerLock->error();
                RDLOG("scheduler: %s is held by process %lld%s%s; its schedules are left to that program\n",
                      qPrintable(m_schedulerLock->path()),
                      static_cast<long long>(m_schedulerLock->holderPid()), reason.isEmpty() ? "" : ", ",
                      qPrintable(reason));
            }
            return;
        }
        RDLOG("scheduler: runs the schedules (lock %s)\n", qPrintable(m_schedulerLock->path()));
        m_deferring = false;
    }
    if (!m_schedulerActive.exchange(true)) {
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
    runScheduler(current);
}

void RDRTPManager::setSchedulerRoleListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(m_roleMutex);
    m_roleListener = std::move(listener);
}

qint64 RDRTPManager::schedulerHolderPid() {
    return m_schedulerLock ? m_schedulerLock->holderPid() : 0;
}

QList<int> RDRTPManager::recoverZones(const QDateTime& now) {
    QList<ZoneEntry> entries;
    {
        RDLockGuard list(m_zoneListMutex);
        entries = m_zones;
    }
    QList<int> started;
    for (const ZoneEntry& entry : std::as_const(entries)) {
        RDRTPEvent start;
        if (!RDRTPSchedule::isLeftPlaying(entry.zone, now, &start) || isRunning(entry.zone.id)) {
            continue;
        }
        RDLOG("zone %d: restart recovery, its last event before now is the start at %s: starting it\n",
              entry.zone.id, qPrintable(start.time.toString(QStringLiteral("HH:mm"))));
        queueOperation({ZoneOperation::Start, entry.zone.id, ZoneRunState::ByScheduler});
        started.append(entry.zone.id);
    }
    return started;
}

// ---- operations and callbacks

void RDRTPManager::queueOperation(const ZoneOperation& operation) {
    m_operations->push(operation);
}

int RDRTPManager::pendingOperations() {
    return m_operations->pending();
}

bool RDRTPManager::operationsIdle() {
    return m_operations->isIdle();
}

void RDRTPManager::execute(const ZoneOperation& operation) {
    switch (operation.type) {
        case ZoneOperation::Start:
            startZoneById(operation.zoneId, operation.argument);
            break;
        case ZoneOperation::Stop:
            stopQueued(operation.zoneId, operation.argument, static_cast<ZoneStopReason>(operation.reason));
            break;
        case ZoneOperation::Notify:
            if (RDRTPObserver* observer = m_observer.load()) {
                observer->onZonesChanged(this);
            }
            break;
        default:
            RDLOG("unknown zone operation %d\n", operation.type);
            break;
    }
}

int RDRTPManager::serialOf(RTPMulticast* multicast) {
    RDLockGuard guard(m_broadcasterMutex);
    const auto it = m_broadcasters.find(multicast->zoneId());
    return it != m_broadcasters.end() && it->broadcaster.get() == multicast ? it->serial : 0;
}

void RDRTPManager::onDurationReached(RTPMulticast* multicast) {
    onReadersFinished(multicast);
}

void RDRTPManager::onReadersFinished(RTPMulticast* multicast) {
    // Never stopped from here: stopping joins the thread this call runs on.
    if (const int serial = serialOf(multicast)) {
        const ZoneStopReason reason =
            multicast->sourceFailed() ? ZoneStopReason::Error : ZoneStopReason::SourceEnded;
        queueOperation({ZoneOperation::Stop, multicast->zoneId(), serial, static_cast<int>(reason)});
    }
}

void RDRTPManager::onFileOpened(RTPFilesMulticast* multicast, int index, const QString&) {
    {
        RDLockGuard guard(m_broadcasterMutex);
        const auto it = m_broadcasters.find(multicast->zoneId());
        if (it == m_broadcasters.end() || it->broadcaster.get() != multicast) {
            return;  // a zone being stopped
        }
        m_runStates[multicast->zoneId()].currentTrack = index;
    }
    queueNotify();
}
