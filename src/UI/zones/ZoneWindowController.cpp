/*
 * Stands between the zone views and two runners of zones: the in-process ZoneManager and a
 * separate zone service reached through ZoneServiceClient. Views read zones through loadZones,
 * which overlays service run states on zones not running here, and start or stop them through
 * calls that pick the runner. While watching is on, a timer polls the service status and the local
 * SIP registration, and the manager reports levels from its own thread. Both paths end in
 * zonesChanged or levelsChanged on this object's thread. The manager's observer hooks are set in
 * the constructor and cleared in the destructor.
 */
#include "UI/zones/ZoneWindowController.h"

#include "core/RDLocalize.h"
#include "core/RDLog.h"
#include "platform/audio/PulseAudioDevices.h"
#include "service/ZoneServiceLink.h"
#include "zones/siptrunk/SipTrunk.h"

namespace {

// Compares only the run fields the views show; a different key set, meaning a zone started or
// stopped, counts as a change.
bool sameRunStates(const QMap<int, ZoneRunState>& a, const QMap<int, ZoneRunState>& b) {
    if (a.keys() != b.keys()) {
        return false;
    }
    for (auto it = a.begin(); it != a.end(); ++it) {
        // Every key of a is in b, as the key lists were found equal above.
        const ZoneRunState& other = b[it.key()];
        if (it->mode != other.mode || it->kind != other.kind || it->currentTrack != other.currentTrack ||
            it->startedAt != other.startedAt) {
            return false;
        }
    }
    return true;
}

}  // namespace

ZoneWindowController::ZoneWindowController(ZoneManager* manager, QObject* parent)
    : QObject(parent),
      m_manager(manager),
      m_service(new ZoneServiceClient(ZoneServiceLink::socketPath(), this)) {
    // A null manager is accepted; most methods then do nothing or report failure.
    if (m_manager) {
        m_manager->setObserver(this);
    }
    m_servicePoll.setInterval(kServicePollMs);
    connect(&m_servicePoll, &QTimer::timeout, this, &ZoneWindowController::refreshService);
    // One timer drives both the service status question and the local SIP state check.
    connect(&m_servicePoll, &QTimer::timeout, this, &ZoneWindowController::refreshLocalSipStates);
}

ZoneWindowController::~ZoneWindowController() {
    if (m_manager) {
        m_manager->setLevelObserver(nullptr);  // joins the level thread: no report reaches a deleted control
        m_manager->setObserver(nullptr);
    }
}

QList<ZoneEntry> ZoneWindowController::loadZones(bool* ok) {
    if (!m_manager) {
        if (ok) {
            *ok = false;
        }
        return {};
    }
    QList<ZoneEntry> zones = m_manager->loadZones(ok);
    for (ZoneEntry& entry : zones) {
        // A local run state wins; a zone idle here takes the service's state when the service runs
        // it.
        if (!entry.state.running && m_serviceStates.contains(entry.zone.id)) {
            entry.state = m_serviceStates.value(entry.zone.id);
        }
    }
    return zones;
}

bool ZoneWindowController::addZone(const ZoneRecord& zone, int* newId) {
    int id = -1;
    if (!m_manager || !m_manager->addZone(zone, &id)) {
        return false;
    }
    if (newId) {
        *newId = id;
    }
    ZoneRecord added = zone;
    added.id = id;
    // Passes an empty record as before and the stored zone, now with its new id, as after.
    updateSipAccount(ZoneRecord(), added);  // a new SIP trunk zone answers calls from now on
    return true;
}

bool ZoneWindowController::updateZone(const ZoneRecord& zone) {
    return m_manager && m_manager->updateZone(zone);
}

bool ZoneWindowController::setSortIndex(int id, int index) {
    return m_manager && m_manager->setSortIndex(id, index);
}

bool ZoneWindowController::deleteZone(const ZoneRecord& zone) {
    if (!m_manager || !m_manager->deleteZone(zone)) {
        return false;
    }
    // The mirror of addZone: the deleted zone as before, an empty record as after.
    updateSipAccount(zone, ZoneRecord());  // nobody would hear the calls of a deleted zone's account
    return true;
}

bool ZoneWindowController::startZone(const ZoneRecord& zone) {
    if (!m_manager) {
        return false;
    }
    // Goes to the service only when it answers, the local scheduler is inactive and the zone does
    // not already run here; returns true at once because the answer comes later.
    if (routesToService() && !m_manager->isRunning(zone.id)) {
        RDLOG("zone %d: start by the user, through the zone service\n", zone.id);
        askService(QStringLiteral("start"), zone.id);
        return true;
    }
    RDLOG("zone %d: start by the user\n", zone.id);
    return m_manager->startZone(zone, ZoneRunState::ByUser);
}

void ZoneWindowController::stopZone(int id) {
    if (!m_manager) {
        return;
    }
    // A zone running here is stopped here; only one that runs just in the service is stopped
    // through it.
    if (!m_manager->isRunning(id) && m_serviceStates.contains(id)) {
        RDLOG("zone %d: stop by the user, through the zone service\n", id);
        askService(QStringLiteral("stop"), id);
        return;
    }
    RDLOG("zone %d: stop by the user\n", id);
    m_manager->stopZone(id);
}

bool ZoneWindowController::routesToService() const {
    // The program that runs the schedules of the data folder runs the zones the user starts too.
    return m_serviceUp && m_manager && !m_manager->scheduler().isActive();
}

void ZoneWindowController::askService(const QString& request, int id) {
    const auto send = [this, request, id] {
        m_service->send(QJsonObject{{"request", request}, {"id", id}},
                        [this, request, id](const QJsonObject& answer, const QString& error) {
                            // Only failures are reported, but after every answer the status is
                            // asked again so the views catch up.
                            if (!answer.value("ok").toBool()) {
                                const QString why =
                                    error.isEmpty() ? answer.value("error").toString() : error;
                                RDLOG("zone %d: the zone service did not %s it: %s\n", id,
                                      qPrintable(request), qPrintable(why));
                                emit message(request == QLatin1String("start")
                                                 ? translate("Start rtp multicast failure")
                                                 : translate("The zone service did not stop the zone"));
                                emit zonesChanged();  // views that showed the wish show the facts again
                            }
                            refreshService();
                        });
    };
    // A stop is sent at once; a start first sends reload and sends start from its answer, whatever
    // that answer was.
    if (request != QLatin1String("start")) {
        send();
        return;
    }
    // The service reads the zones again first, so that it starts what was just saved here.
    m_service->send(QJsonObject{{"request", "reload"}},
                    [send](const QJsonObject&, const QString&) { send(); });
}

bool ZoneWindowController::isRunning(int id) {
    // A zone counts as running when either runner has it.
    return m_manager && (m_manager->isRunning(id) || m_serviceStates.contains(id));
}

ZoneRunState ZoneWindowController::runState(int id) {
    if (m_manager && m_manager->isRunning(id)) {
        return m_manager->runState(id);
    }
    return m_serviceStates.value(id);
}

void ZoneWindowController::clearFiredEvents(int id) {
    if (m_manager) {
        m_manager->scheduler().clearFiredEvents(id);
    }
}

void ZoneWindowController::notifyChanged() {
    if (m_manager) {
        m_manager->notifyChanged();
    }
}

int ZoneWindowController::registrationState(const ZoneRecord& zone) {
    SipTrunk* sip = SipTrunk::instance();
    // Local trunk states when this process owns the trunk, otherwise the service's last states,
    // and 0 when it reported none for the zone.
    if (sip && sip->ownsTrunk()) {
        return sip->registrationState(zone);
    }
    // The zone service registers the accounts: its states, while it answers.
    return m_serviceSipStates.value(zone.id, 0);
}

void ZoneWindowController::refreshLocalSipStates() {
    QMap<int, int> states;
    SipTrunk* sip = SipTrunk::instance();
    if (m_manager && sip && sip->ownsTrunk()) {
        for (const ZoneEntry& entry : m_manager->zones()) {
            if (entry.zone.hasFlag(ZoneRecord::FlagSipTrunk)) {
                states.insert(entry.zone.id, sip->registrationState(entry.zone));
            }
        }
    }
    // Emits only on a change, since this runs on every poll tick.
    if (states != m_localSipStates) {
        m_localSipStates = states;
        emit zonesChanged();  // the views show the new states
    }
}

void ZoneWindowController::setWatching(bool watching) {
    // A repeated call with the same value does nothing, so show and hide events can call it
    // freely.
    if (!m_manager || watching == m_watching) {
        return;
    }
    m_watching = watching;
    // Level reports come only while watching; passing null stops them, the same call the
    // destructor relies on.
    m_manager->setLevelObserver(watching ? this : nullptr);
    if (watching) {
        refreshService();
        m_servicePoll.start();
    } else {
        m_servicePoll.stop();
    }
}

void ZoneWindowController::setServicePath(const QString& path) {
    m_service->setPath(path);
    if (m_watching) {
        refreshService();
    }
}

void ZoneWindowController::refreshService() {
    // At most one status question is open at a time, so a slow service does not pile up requests
    // from the timer.
    if (m_service->pending() > 0) {
        return;  // the last question is still open
    }
    m_service->send(
        QJsonObject{{"request", "status"}},
        [this](const QJsonObject& answer, const QString&) { onServiceStatus(answer); }, 3000);
}

void ZoneWindowController::onServiceStatus(const QJsonObject& answer) {
    const ZoneServiceLink::Status status = ZoneServiceLink::statusFromJson(answer);
    // Computed before the fields are overwritten below.
    bool changed = status.ok != m_serviceUp || !sameRunStates(status.running, m_serviceStates);
    if (status.ok != m_serviceUp) {
        RDLOG("zone service on %s: %s\n", qPrintable(m_service->path()), status.ok ? "answers" : "gone");
    }
    m_serviceUp = status.ok;
    m_serviceStates = status.running;
    m_serviceLevels = status.levels;
    const bool sipChanged = status.sipStates != m_serviceSipStates;
    m_serviceSipStates = status.sipStates;
    // Levels change all the time: ask more often while they are shown.
    m_servicePoll.setInterval(m_serviceStates.isEmpty() ? kServicePollMs : kServiceLevelPollMs);
    if (changed || sipChanged) {
        emit zonesChanged();
    }
    // Levels are sent on every answer that carries some, as they change between polls even when
    // the states do not.
    if (changed || !m_serviceLevels.isEmpty()) {
        emitLevels();
    }
}

void ZoneWindowController::updateSipAccount(const ZoneRecord& before, const ZoneRecord& after) {
    if (SipTrunk* sip = SipTrunk::instance()) {
        sip->postUpdateZone(before, after);
    }
}

void ZoneWindowController::onZonesChanged(ZoneManager*) {
    emit zonesChanged();  // queued by the connection: this runs on the manager's operation thread
}

void ZoneWindowController::onZoneLevels(ZoneManager*, const QList<ZoneLevels>& levels) {
    {
        std::lock_guard<std::mutex> lock(m_levelMutex);
        // Only the latest report is kept; one not yet delivered is overwritten.
        m_reportedLevels = levels;
    }
    // At most one delivery is queued: only the first report after a delivery posts one, later ones
    // just replace m_reportedLevels.
    if (!m_levelsPosted.exchange(true)) {
        QMetaObject::invokeMethod(this, &ZoneWindowController::deliverLevels, Qt::QueuedConnection);
    }
}

void ZoneWindowController::deliverLevels() {
    {
        std::lock_guard<std::mutex> lock(m_levelMutex);
        m_localLevels = m_reportedLevels;
        // Cleared under the lock after the copy, so a report arriving from now on posts a new
        // delivery instead of being lost.
        m_levelsPosted.store(false);
    }
    emitLevels();
}

void ZoneWindowController::emitLevels() {
    QList<ZoneLevels> levels = m_localLevels;
    for (const ZoneLevels& remote : std::as_const(m_serviceLevels)) {
        // Service levels are added only for zones not running here, so no zone appears twice.
        if (!m_manager || !m_manager->isRunning(remote.zoneId)) {
            levels.append(remote);
        }
    }
    emit levelsChanged(levels);
}

QList<AudioDeviceEntry> ZoneWindowController::captureDevices() {
    QList<AudioDeviceEntry> entries;
    for (const PulseAudioDeviceInfo& device : PulseAudioDevices::getDevices()) {
        // Each device becomes an entry of id, name and type, in the order getDevices returns them.
        entries.append({device.id, device.name, device.type});
    }
    return entries;
}
