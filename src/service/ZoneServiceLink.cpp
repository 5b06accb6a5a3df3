#include "service/ZoneServiceLink.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTimer>
#include <memory>

#include "core/RDPaths.h"
#include "zones/ZoneRecordJson.h"

namespace {
// Longest socket path the system takes (sun_path), with room to spare.
constexpr int kMaxSocketPath = 100;
// A line longer than this is not one of the service's answers.
constexpr qint64 kMaxAnswer = 4 * 1024 * 1024;
}  // namespace

namespace ZoneServiceLink {

QString socketPath() {
    return socketPathFor(RDPaths::dataDirectory());
}

QString socketPathFor(const QString& data) {
    const QString beside = QDir(data).filePath(QStringLiteral("zone-service.sock"));
    if (beside.toUtf8().size() <= kMaxSocketPath) {
        return beside;
    }
    // A deep data folder: a name in the temporary folder derived from it.
    const QByteArray hash =
        QCryptographicHash::hash(data.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("quorva-zones-%1.sock").arg(QString::fromLatin1(hash)));
}

QJsonObject request(const QJsonObject& request, QString* error, int timeoutMs, const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        if (error) {
            *error = QStringLiteral("no zone service for %1 (%2)")
                         .arg(RDPaths::dataDirectory(), socket.errorString());
        }
        return {};
    }
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    socket.flush();
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(timeoutMs)) {
        answer += socket.readAll();
    }
    const QJsonDocument document = QJsonDocument::fromJson(answer.trimmed());
    if (!document.isObject() && error) {
        *error = QStringLiteral("the zone service gave no answer");
    }
    return document.object();
}

bool isServing(const QString& path) {
    return !request(QJsonObject{{"request", "status"}}, nullptr, 2000, path).isEmpty();
}

QJsonObject toJson(const ZoneRunState& state) {
    QJsonObject object;
    object.insert("running", state.running);
    object.insert("mode", static_cast<int>(state.mode));
    object.insert("kind", static_cast<int>(state.kind));
    object.insert("currentTrack", state.currentTrack);
    object.insert("startedAt", state.startedAt.isValid() ? state.startedAt.toString(Qt::ISODate) : QString());
    return object;
}

ZoneRunState runStateFromJson(const QJsonObject& object) {
    ZoneRunState state;
    state.running = object.value("running").toBool();
    state.mode = static_cast<ZoneStartMode>(object.value("mode").toInt());
    state.kind = static_cast<ZoneSourceKind>(object.value("kind").toInt());
    state.currentTrack = object.value("currentTrack").toInt(-1);
    state.startedAt = QDateTime::fromString(object.value("startedAt").toString(), Qt::ISODate);
    return state;
}

QJsonObject toJson(const ZoneLevels& levels) {
    return {{"peak", static_cast<double>(levels.peak)},
            {"rms", static_cast<double>(levels.rms)},
            {"levelKnown", levels.levelKnown},
            {"packetsSent", static_cast<qint64>(levels.packetsSent)},
            {"sendErrors", static_cast<qint64>(levels.sendErrors)},
            {"sendFailing", levels.sendFailing},
            {"sendError", levels.sendError},
            {"source", levels.source}};
}

ZoneLevels levelsFromJson(const QJsonObject& object) {
    ZoneLevels levels;
    levels.peak = static_cast<float>(object.value("peak").toDouble());
    levels.rms = static_cast<float>(object.value("rms").toDouble());
    levels.levelKnown = object.value("levelKnown").toBool();
    levels.packetsSent = static_cast<uint64_t>(object.value("packetsSent").toInteger());
    levels.sendErrors = static_cast<uint64_t>(object.value("sendErrors").toInteger());
    levels.sendFailing = object.value("sendFailing").toBool();
    levels.sendError = object.value("sendError").toString();
    levels.source = object.value("source").toString();
    return levels;
}

QJsonObject zoneJson(const ZoneRecord& zone, const ZoneRunState& state, int sipState,
                     const QJsonObject& levels) {
    QJsonObject object = ZoneRecordJson::toJson(zone);
    QJsonObject runState = toJson(state);
    if (zone.hasFlag(ZoneRecord::FlagSipTrunk)) {
        runState.insert("sipState", sipState);
    }
    object.insert("runState", runState);
    if (!levels.isEmpty()) {
        object.insert("levels", levels);
    }
    return object;
}

Status statusFromJson(const QJsonObject& answer) {
    Status status;
    status.ok = answer.value("ok").toBool();
    status.pid = answer.value("pid").toInteger();
    const QJsonObject sip = answer.value("sipStates").toObject();
    for (auto it = sip.begin(); it != sip.end(); ++it) {
        bool isId = false;
        const int id = it.key().toInt(&isId);
        if (isId) {
            status.sipStates.insert(id, it.value().toInt());
        }
    }
    for (const QJsonValue& value : answer.value("running").toArray()) {
        const QJsonObject zone = value.toObject();
        const int id = zone.value("id").toInt(-1);
        ZoneRunState state = runStateFromJson(zone);
        if (id < 0 || !state.running) {
            continue;
        }
        status.running.insert(id, state);
        ZoneLevels levels = levelsFromJson(zone.value("levels").toObject());
        levels.zoneId = id;
        status.levels.append(levels);
    }
    return status;
}

}  // namespace ZoneServiceLink

ZoneServiceClient::ZoneServiceClient(const QString& path, QObject* parent) : QObject(parent), m_path(path) {}

void ZoneServiceClient::send(const QJsonObject& request, const Reply& reply, int timeoutMs) {
    ++m_pending;
    auto* socket = new QLocalSocket(this);
    auto* timer = new QTimer(socket);
    auto received = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    // Called once: the answer, an error or the time limit, whichever comes first.
    auto finish = [this, socket, reply, done](const QJsonObject& answer, const QString& error) {
        if (*done) {
            return;
        }
        *done = true;
        --m_pending;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        reply(answer, error);
    };
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this,
            [finish] { finish({}, QStringLiteral("the zone service did not answer in time")); });
    connect(socket, &QLocalSocket::connected, this, [socket, request] {
        socket->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    });
    // True once a whole answer line has been read (and finish called).
    auto consume = [socket, received, finish]() {
        *received += socket->readAll();
        const qsizetype end = received->indexOf('\n');
        if (end < 0) {
            if (received->size() > kMaxAnswer) {
                finish({}, QStringLiteral("the zone service's answer is too long"));
                return true;
            }
            return false;
        }
        const QJsonDocument document = QJsonDocument::fromJson(received->left(end));
        if (!document.isObject()) {
            finish({}, QStringLiteral("the zone service's answer is not a JSON object"));
        } else {
            finish(document.object(), QString());
        }
        return true;
    };
    connect(socket, &QLocalSocket::readyRead, this, consume);
    // The service closes the connection after its answer: what is left unread still counts.
    connect(socket, &QLocalSocket::errorOccurred, this,
            [socket, consume, finish](QLocalSocket::LocalSocketError) {
                if (!consume()) {
                    finish({},
                           QStringLiteral("no answer from the zone service (%1)").arg(socket->errorString()));
                }
            });
    connect(socket, &QLocalSocket::disconnected, this, [consume, finish] {
        if (!consume()) {
            finish({}, QStringLiteral("the zone service closed the connection without an answer"));
        }
    });
    timer->start(timeoutMs);
    socket->connectToServer(m_path);
}
