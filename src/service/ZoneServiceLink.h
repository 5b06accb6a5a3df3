#pragma once
// The way to a running zone service ("quorvactl serve") of the current data folder: its control
// socket beside the zone database, one JSON object per line each way, one request per connection.
// Used by the service's own command line and by the zone window. No widgets.

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>

#include "zones/ZoneLevels.h"
#include "zones/manager/ZoneManager.h"

namespace ZoneServiceLink {

// The socket of the service that serves the zones of the current data folder, or of another one.
QString socketPath();
QString socketPathFor(const QString& dataDirectory);
// Blocking, for the command line: sends request to the running service and returns its answer; an
// empty object when no service answers within timeoutMs (*error says why).
QJsonObject request(const QJsonObject& request, QString* error = nullptr, int timeoutMs = 5000,
                    const QString& path = socketPath());
// Blocking: true when a service answers on path.
bool isServing(const QString& path = socketPath());

// The run state and live levels of a zone as the service sends them.
QJsonObject toJson(const ZoneRunState& state);
ZoneRunState runStateFromJson(const QJsonObject& object);
QJsonObject toJson(const ZoneLevels& levels);
ZoneLevels levelsFromJson(const QJsonObject& object);
// A zone as "quorvactl zone list --json" prints it: the record's columns, "runState" (with
// "sipState", its account's registration, for a SIP trunk zone) and "levels" when given.
QJsonObject zoneJson(const ZoneRecord& zone, const ZoneRunState& state, int sipState,
                     const QJsonObject& levels = {});

// A "status" answer: which zones the service runs, how and how loud.
struct Status {
    bool ok = false;
    qint64 pid = 0;
    QMap<int, ZoneRunState> running;
    QList<ZoneLevels> levels;    // one per running zone
    QMap<int, int> sipStates;    // registration state of each SIP trunk zone's account, by zone id
};
Status statusFromJson(const QJsonObject& answer);

}  // namespace ZoneServiceLink

// Requests to the service without waiting: each answer (or failure) arrives later on the thread that
// owns the client, through its event loop. Thread of its owner.
class ZoneServiceClient : public QObject {
    Q_OBJECT
public:
    // answer: the service's answer, empty on failure; error: why it failed, empty on success.
    using Reply = std::function<void(const QJsonObject& answer, const QString& error)>;

    explicit ZoneServiceClient(const QString& path = ZoneServiceLink::socketPath(),
                               QObject* parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }
    // Sends request; reply is called exactly once, at the latest after timeoutMs (never after the
    // client was deleted).
    void send(const QJsonObject& request, const Reply& reply, int timeoutMs = 5000);
    // Requests sent and not answered yet.
    int pending() const { return m_pending; }

private:
    QString m_path;
    int m_pending = 0;
};
