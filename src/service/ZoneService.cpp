#include "service/ZoneService.h"

#include <unistd.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

#include "core/RDPaths.h"
#include "core/ZoneIdList.h"
#include "zones/manager/ZoneAnnouncement.h"
#include "zones/manager/ZoneManager.h"
#include "zones/siptrunk/SipTrunk.h"

namespace {

// Announcements followed for "announcement" answers.
constexpr int kFollowedAnnouncements = 32;

const char* refusalName(ZoneAnnouncementResult::Outcome outcome) {
    switch (outcome) {
        case ZoneAnnouncementResult::Outcome::BadText:
            return "bad-text";
        case ZoneAnnouncementResult::Outcome::BadVoice:
            return "bad-voice";
        case ZoneAnnouncementResult::Outcome::BadChime:
            return "bad-chime";
        case ZoneAnnouncementResult::Outcome::UnknownZone:
            return "unknown-zone";
        case ZoneAnnouncementResult::Outcome::Busy:
            return "busy";
        default:
            return "failed";
    }
}

const char* endName(ZoneLiveFeed::EndCause cause) {
    switch (cause) {
        case ZoneLiveFeed::EndCause::InputEnded:
            return "played";
        case ZoneLiveFeed::EndCause::TakenOver:
            return "taken-over";
        case ZoneLiveFeed::EndCause::ZonesStopped:
        case ZoneLiveFeed::EndCause::NoZone:
            return "zone-stopped";
        case ZoneLiveFeed::EndCause::Shutdown:
            return "shutdown";
        default:
            return "ended";
    }
}

}  // namespace

ZoneService::ZoneService(ZoneManager* manager, QObject* parent) : QObject(parent), m_manager(manager) {}

ZoneService::~ZoneService() {
    if (m_server) {
        m_server->close();
    }
}

bool ZoneService::listen(QString* error) {
    const QString path = ZoneServiceLink::socketPath();
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The caller holds the data folder's service lock: a socket in place was left by a service that died.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(path, m_server->errorString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &ZoneService::onConnection);
    return true;
}

void ZoneService::onConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0) {
            onReadable(socket);
        }
    }
}

void ZoneService::onReadable(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > 65536) {
            socket->abort();  // not one of our requests
        }
        return;
    }
    socket->write(answerLine(socket->readLine()));
    socket->flush();
    socket->disconnectFromServer();
}

QByteArray ZoneService::answerLine(const QByteArray& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed());
    const QJsonObject answer = document.isObject()
                                   ? handle(document.object())
                                   : QJsonObject{{"ok", false}, {"error", "not a JSON object"}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject ZoneService::handle(const QJsonObject& request) {
    const QString what = request.value("request").toString();
    const int id = request.value("id").toInt(-1);
    if (what == "status") {
        QJsonArray zones;
        const QMap<int, ZoneRunState> states = m_manager->runStates();
        for (auto it = states.begin(); it != states.end(); ++it) {
            QJsonObject state = ZoneServiceLink::toJson(it.value());
            state.insert("id", it.key());
            state.insert("levels", ZoneServiceLink::toJson(m_manager->zoneLevels(it.key())));
            zones.append(state);
        }
        QJsonArray names;
        QJsonObject sipStates;  // registration state of every SIP trunk zone's account, by zone id
        SipTrunk* sip = SipTrunk::instance();
        for (const ZoneEntry& entry : m_manager->zones()) {
            names.append(QJsonObject{{"id", entry.zone.id}, {"name", entry.zone.name}});
            if (sip && entry.zone.hasFlag(ZoneRecord::FlagSipTrunk)) {
                sipStates.insert(QString::number(entry.zone.id), sip->registrationState(entry.zone));
            }
        }
        return {{"ok", true},
                {"pid", static_cast<qint64>(::getpid())},
                {"now", m_manager->scheduler().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                {"scheduler", m_manager->scheduler().isActive()},
                {"running", zones},
                {"zones", names},
                {"sipStates", sipStates}};
    }
    if (what == "reload") {
        bool ok = false;
        const int count = static_cast<int>(m_manager->loadZones(&ok).size());
        emit reloadRequested(ok, count);
        return {{"ok", ok}, {"zones", count}};
    }
    if (what == "start") {
        bool known = false;
        for (const ZoneEntry& entry : m_manager->zones()) {
            known = known || entry.zone.id == id;
        }
        if (!known) {
            m_manager->loadZones();  // added since the list was read
        }
        const bool wasRunning = m_manager->isRunning(id);
        if (!m_manager->startZoneById(id, ZoneRunState::ByUser)) {
            return {{"ok", false},
                    {"error", QStringLiteral("zone %1 did not start; the log says why").arg(id)}};
        }
        return {{"ok", true},
                {"wasRunning", wasRunning},
                {"state", ZoneServiceLink::toJson(m_manager->runState(id))}};
    }
    if (what == "announce") {
        return announce(request);
    }
    if (what == "announcement") {
        return announcement(request);
    }
    if (what == "stop") {
        const bool wasRunning = m_manager->isRunning(id);
        m_manager->stopZone(id);
        return {{"ok", true}, {"wasRunning", wasRunning}};
    }
    return {{"ok", false}, {"error", QStringLiteral("unknown request \"%1\"").arg(what)}};
}

QJsonObject ZoneService::announce(const QJsonObject& request) {
    ZoneAnnouncementRequest announcement;
    for (const QJsonValue& zone : request.value("zones").toArray()) {
        announcement.zoneIds << zone.toInt(-1);
    }
    announcement.text = request.value("text").toString();
    announcement.voice = request.value("voice").toString();
    const QJsonValue chime = request.value("chime");
    if (chime.isString()) {
        announcement.chime = ZoneLiveChime::Named;
        announcement.chimeName = chime.toString();
    } else if (chime.toBool()) {
        announcement.chime = ZoneLiveChime::ZoneOwn;
    }
    announcement.takeOver = request.value("takeOver").toBool();
    announcement.owner = request.value("owner").toString().left(64);
    if (announcement.owner.isEmpty()) {
        announcement.owner = QStringLiteral("command line");
    }
    announcement.origin = QStringLiteral("the control socket");
    const ZoneAnnouncementResult result = ZoneAnnouncement::announce(*m_manager, announcement);
    if (!result.ok()) {
        const QList<int> zones = result.outcome == ZoneAnnouncementResult::Outcome::Busy
                                     ? result.live.busyZoneIds
                                     : result.live.unknownZoneIds;
        return {{"ok", false},
                {"reason", refusalName(result.outcome)},
                {"error", result.error},
                {"zones", zoneIdArray(zones)},
                {"holder", result.live.holder}};
    }
    forgetEndedSpeech();
    while (m_announcements.size() >= kFollowedAnnouncements) {
        m_announcements.erase(m_announcements.begin());  // tokens grow: the oldest first
    }
    m_announcements.insert(result.live.token, Followed{result.feed, 0});
    return {{"ok", true},
            {"token", result.live.token},
            {"zones", zoneIdArray(result.live.zoneIds)},
            {"chimeMs", result.live.chimeMs},
            {"speechMs", result.speechMs},
            {"durationMs", result.durationMs}};
}

QJsonObject ZoneService::announcement(const QJsonObject& request) {
    const int token = request.value("token").toInt(0);
    forgetEndedSpeech();
    const auto it = m_announcements.constFind(token);
    if (it == m_announcements.constEnd()) {
        return {{"ok", false}, {"error", QStringLiteral("no announcement %1 is followed").arg(token)}};
    }
    const auto cause = static_cast<ZoneLiveFeed::EndCause>(it->endCause);
    if (cause == ZoneLiveFeed::EndCause::None) {
        return {{"ok", true}, {"ended", false}};
    }
    return {{"ok", true}, {"ended", true}, {"cause", endName(cause)}};
}

void ZoneService::forgetEndedSpeech() {
    for (Followed& followed : m_announcements) {
        if (followed.feed && followed.feed->endCause() != ZoneLiveFeed::EndCause::None) {
            followed.endCause = static_cast<int>(followed.feed->endCause());
            followed.feed.reset();
        }
    }
}
