#include "service/ZoneService.h"

#include <unistd.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

#include "core/RDPaths.h"
#include "zones/manager/ZoneManager.h"
#include "zones/siptrunk/SipTrunk.h"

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
                {"now", m_manager->now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                {"scheduler", m_manager->schedulerActive()},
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
    if (what == "stop") {
        const bool wasRunning = m_manager->isRunning(id);
        m_manager->stopZone(id);
        return {{"ok", true}, {"wasRunning", wasRunning}};
    }
    return {{"ok", false}, {"error", QStringLiteral("unknown request \"%1\"").arg(what)}};
}
