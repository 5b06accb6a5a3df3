#pragma once
// The control line of "quorvactl serve": a local socket beside the zone database on which the zone
// commands of other quorvactl processes ask the running service for its zones' run states and to
// start, stop or reload zones. One JSON object per line each way; one request per connection.
// Threads: the main thread (Qt event loop) only.

#include <QJsonObject>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class RDRTPManager;

namespace ZoneServiceLink {

// The socket of the service that serves the zones of the current data folder.
QString socketPath();
// Sends request to the running service and returns its answer; an empty object when no service
// answers within timeoutMs (*error says why).
QJsonObject request(const QJsonObject& request, QString* error = nullptr, int timeoutMs = 5000);
// True when a service answers on socketPath().
bool isServing();

}  // namespace ZoneServiceLink

class ZoneService : public QObject {
    Q_OBJECT
public:
    explicit ZoneService(RDRTPManager* manager, QObject* parent = nullptr);
    ~ZoneService() override;

    // Listens on ZoneServiceLink::socketPath(); false with *error when it cannot.
    bool listen(QString* error);
    // The answer to one request (also used without a socket).
    QJsonObject handle(const QJsonObject& request);

signals:
    // A request asked for the zone list to be read again.
    void reloadRequested();

private:
    void onConnection();
    void onReadable(QLocalSocket* socket);

    RDRTPManager* m_manager;
    QLocalServer* m_server = nullptr;
};
