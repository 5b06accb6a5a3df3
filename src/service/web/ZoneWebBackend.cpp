#include "service/web/ZoneWebBackend.h"

#include <QDate>
#include <QJsonArray>
#include <QMap>

#include "core/RDLog.h"
#include "media/SpeechSynthesizer.h"
#include "media/ZoneCodec.h"
#include "service/ZoneServiceLink.h"
#include "service/ZoneStoreWatcher.h"
#include "zones/ZoneRecordJson.h"
#include "zones/ZoneRules.h"
#include "zones/manager/ZoneAnnouncement.h"
#include "zones/manager/ZoneManager.h"
#include "zones/siptrunk/SipTrunk.h"

namespace {

// The levels of every running zone by id (one call: the manager copies its broadcasters once).
QMap<int, ZoneLevels> levelsById(ZoneManager* manager) {
    QMap<int, ZoneLevels> byId;
    for (const ZoneLevels& levels : manager->allZoneLevels()) {
        byId.insert(levels.zoneId, levels);
    }
    return byId;
}

int sipStateOf(const ZoneRecord& zone) {
    SipTrunk* sip = SipTrunk::instance();
    return sip && zone.hasFlag(ZoneRecord::FlagSipTrunk) ? sip->registrationState(zone) : 0;
}

// A zone as "quorvactl zone list --json" prints it, always with its levels (zero while it rests).
QJsonObject recordJson(const ZoneEntry& entry, const QMap<int, ZoneLevels>& levels) {
    return ZoneServiceLink::zoneJson(entry.zone, entry.state, sipStateOf(entry.zone),
                                     ZoneServiceLink::toJson(levels.value(entry.zone.id)));
}

// The fields of a record as the API sends it, given back: its live state is not stored.
QJsonObject storedFields(QJsonObject fields) {
    fields.remove(QStringLiteral("levels"));
    return fields;
}

WebZoneChange unknownZone() {
    return {WebZoneChange::UnknownZone, {}, {}, {}};
}

WebZoneChange notReady() {
    return {WebZoneChange::Failed, QStringLiteral("the zones are not loaded yet"), {}, {}};
}

}  // namespace

ZoneWebBackend::ZoneWebBackend(QString mediaDirectory, QString logFilePath)
    : m_mediaDirectory(std::move(mediaDirectory)), m_logFilePath(std::move(logFilePath)) {}

void ZoneWebBackend::setManager(ZoneManager* manager, ZoneStoreWatcher* watcher) {
    m_manager = manager;
    m_watcher = watcher;
}

void ZoneWebBackend::post(std::function<void()> job) {
    m_jobs.post(std::move(job));
}

QJsonArray ZoneWebBackend::zones() {
    QJsonArray list;
    if (!m_manager) {
        return list;
    }
    const QMap<int, ZoneLevels> levels = levelsById(m_manager);
    for (const ZoneEntry& entry : m_manager->zones()) {
        list.append(recordJson(entry, levels));
    }
    return list;
}

std::optional<QJsonObject> ZoneWebBackend::zone(int id) {
    if (!m_manager) {
        return std::nullopt;
    }
    for (const ZoneEntry& entry : m_manager->zones()) {
        if (entry.zone.id == id) {
            QMap<int, ZoneLevels> levels;
            levels.insert(id, m_manager->zoneLevels(id));
            return recordJson(entry, levels);
        }
    }
    return std::nullopt;
}

bool ZoneWebBackend::findZone(int id, ZoneRecord* zone) {
    for (const ZoneEntry& entry : m_manager->zones()) {
        if (entry.zone.id == id) {
            *zone = entry.zone;
            return true;
        }
    }
    return false;
}

void ZoneWebBackend::reread() {
    bool ok = false;
    const int count = static_cast<int>(m_manager->loadZones(&ok).size());
    if (m_watcher) {
        m_watcher->zonesRead(ok, count);
    }
}

WebZoneChange ZoneWebBackend::store(ZoneRecord zone, bool isNew) {
    WebZoneChange change;
    change.problems = ZoneRules::problems(zone);
    if (!change.problems.isEmpty()) {
        change.outcome = WebZoneChange::Refused;
        change.error = QStringLiteral("the zone was not stored: ") + change.problems.join("; ");
        return change;
    }
    for (const QString& warning : ZoneRules::warnings(zone, QDate::currentDate())) {
        RDLOG("web: zone \"%s\": %s\n", logSafeText(zone.name).constData(), qPrintable(warning));
    }
    int id = zone.id;
    if (isNew ? !m_manager->addZone(zone, &id) : !m_manager->updateZone(zone)) {
        return {WebZoneChange::Failed, QStringLiteral("the zone database refused the zone"), {}, {}};
    }
    reread();
    const std::optional<QJsonObject> stored = this->zone(id);
    if (!stored) {  // written, but the database cannot be read back now
        return {WebZoneChange::Failed, QStringLiteral("the zone was stored but cannot be read back"), {}, {}};
    }
    change.zone = *stored;
    return change;
}

WebZoneChange ZoneWebBackend::addZone(const QJsonObject& fields) {
    if (!m_manager) {
        return notReady();
    }
    ZoneRecord zone;
    zone.address = QStringLiteral("239.255.0.0:6000");  // the zone editor's default
    zone.codec = ZoneCodec::MPA;
    QString error;
    if (!ZoneRecordJson::applyJson(storedFields(fields), &zone, &error)) {
        return {WebZoneChange::Invalid, error, {}, {}};
    }
    zone.id = -1;
    return store(zone, true);
}

WebZoneChange ZoneWebBackend::updateZone(int id, const QJsonObject& fields) {
    ZoneRecord zone;
    if (!m_manager) {
        return notReady();
    }
    if (!findZone(id, &zone)) {
        return unknownZone();
    }
    QString error;
    if (!ZoneRecordJson::applyJson(storedFields(fields), &zone, &error)) {
        return {WebZoneChange::Invalid, error, {}, {}};
    }
    zone.id = id;
    return store(zone, false);
}

WebZoneChange ZoneWebBackend::deleteZone(int id) {
    ZoneRecord zone;
    if (!m_manager) {
        return notReady();
    }
    if (!findZone(id, &zone)) {
        return unknownZone();
    }
    if (!m_manager->deleteZone(zone)) {
        return {WebZoneChange::Failed, QStringLiteral("the zone database refused the deletion"), {}, {}};
    }
    m_manager->stopZone(id);
    reread();
    return {};
}

WebZoneChange ZoneWebBackend::withRunState(int id) {
    QJsonObject runState = ZoneServiceLink::toJson(m_manager->runState(id));
    return {WebZoneChange::Done, {}, {}, QJsonObject{{"id", id}, {"runState", runState}}};
}

WebZoneChange ZoneWebBackend::startZone(int id) {
    ZoneRecord zone;
    if (!m_manager) {
        return notReady();
    }
    if (!findZone(id, &zone)) {
        return unknownZone();
    }
    // The rules say why a zone cannot play, in the words "quorvactl zone add" uses.
    if (const QStringList problems = ZoneRules::problems(zone); !problems.isEmpty()) {
        return {WebZoneChange::Refused,
                QStringLiteral("zone %1 cannot start: %2").arg(id).arg(problems.join("; ")),
                problems,
                {}};
    }
    if (!m_manager->startZoneById(id, ZoneRunState::ByUser)) {
        return {
            WebZoneChange::Failed, QStringLiteral("zone %1 did not start; the log says why").arg(id), {}, {}};
    }
    return withRunState(id);
}

WebZoneChange ZoneWebBackend::stopZone(int id) {
    ZoneRecord zone;
    if (!m_manager) {
        return notReady();
    }
    if (!findZone(id, &zone)) {
        return unknownZone();
    }
    m_manager->stopZone(id);
    return withRunState(id);
}

QJsonArray ZoneWebBackend::liveStates() {
    QJsonArray states;
    if (!m_manager) {
        return states;
    }
    const QMap<int, ZoneLevels> levels = levelsById(m_manager);
    for (const ZoneEntry& entry : m_manager->zones()) {
        QJsonObject runState = ZoneServiceLink::toJson(entry.state);
        if (entry.zone.hasFlag(ZoneRecord::FlagSipTrunk)) {
            runState.insert("sipState", sipStateOf(entry.zone));
        }
        states.append(QJsonObject{{"id", entry.zone.id},
                                  {"runState", runState},
                                  {"levels", ZoneServiceLink::toJson(levels.value(entry.zone.id))}});
    }
    return states;
}

QStringList ZoneWebBackend::filesInUse() {
    QStringList files;
    if (!m_manager) {
        return files;
    }
    for (const ZoneEntry& entry : m_manager->zones()) {
        files << entry.zone.files.split('\n', Qt::SkipEmptyParts);
        if (!entry.zone.soundPath.isEmpty()) {
            files << entry.zone.soundPath;
        }
    }
    for (QString& file : files) {
        file = file.trimmed();
    }
    return files;
}

namespace {

struct ZoneSpeech : WebSpeech {
    std::shared_ptr<PcmClip> clip;
};

ZoneAnnouncementRequest requestOf(const WebAnnouncement& announcement) {
    static_assert(WebAnnouncement::kMaxTextCharacters == SpeechSynthesizer::kMaxTextCharacters);
    ZoneAnnouncementRequest request;
    request.zoneIds = announcement.zones;
    request.text = announcement.text;
    request.voice = announcement.voice;
    request.chime = announcement.chime == WebAnnouncement::Chime::Named     ? ZoneLiveChime::Named
                    : announcement.chime == WebAnnouncement::Chime::ZoneOwn ? ZoneLiveChime::ZoneOwn
                                                                            : ZoneLiveChime::None;
    request.chimeName = announcement.chimeName;
    request.takeOver = announcement.takeOver;
    request.owner = announcement.owner;
    request.origin = announcement.origin;
    return request;
}

WebAnnouncementResult answerOf(const ZoneAnnouncementResult& result) {
    WebAnnouncementResult answer;
    answer.error = result.error;
    answer.holder = result.live.holder;
    switch (result.outcome) {
        case ZoneAnnouncementResult::Outcome::Started:
            answer.outcome = WebAnnouncementResult::Started;
            answer.zones = result.live.zoneIds;
            answer.durationMs = result.durationMs;
            answer.chimeMs = result.live.chimeMs;
            break;
        case ZoneAnnouncementResult::Outcome::BadText:
        case ZoneAnnouncementResult::Outcome::BadVoice:
        case ZoneAnnouncementResult::Outcome::BadChime:
            answer.outcome = WebAnnouncementResult::BadRequest;
            break;
        case ZoneAnnouncementResult::Outcome::UnknownZone:
            answer.outcome = WebAnnouncementResult::UnknownZone;
            answer.zones = result.live.unknownZoneIds;
            break;
        case ZoneAnnouncementResult::Outcome::Busy:
            answer.outcome = WebAnnouncementResult::Busy;
            answer.zones = result.live.busyZoneIds;
            break;
        case ZoneAnnouncementResult::Outcome::Failed:
            answer.outcome = WebAnnouncementResult::Failed;
            break;
    }
    return answer;
}

WebAnnouncementResult notLoaded() {
    WebAnnouncementResult answer;
    answer.error = QStringLiteral("the zones are not ready yet");
    return answer;
}

}  // namespace

WebAnnouncementResult ZoneWebBackend::checkAnnouncement(const WebAnnouncement& announcement) {
    return m_manager ? answerOf(ZoneAnnouncement::check(*m_manager, requestOf(announcement))) : notLoaded();
}

std::shared_ptr<WebSpeech> ZoneWebBackend::speakAnnouncement(const WebAnnouncement& announcement,
                                                             WebAnnouncementResult* result,
                                                             const std::function<bool()>& cancelled) {
    ZoneAnnouncementResult refusal;
    auto speech = std::make_shared<ZoneSpeech>();
    speech->clip = ZoneAnnouncement::speak(requestOf(announcement), &refusal, cancelled);
    if (!speech->clip) {
        *result = answerOf(refusal);
        return nullptr;
    }
    return speech;
}

WebAnnouncementResult ZoneWebBackend::startAnnouncement(const WebAnnouncement& announcement,
                                                        std::shared_ptr<WebSpeech> speech) {
    const auto* ours = dynamic_cast<const ZoneSpeech*>(speech.get());
    if (!m_manager || !ours) {
        return notLoaded();
    }
    return answerOf(ZoneAnnouncement::begin(*m_manager, requestOf(announcement), ours->clip));
}

QStringList ZoneWebBackend::voices() {
    return SpeechSynthesizer::languages();
}
