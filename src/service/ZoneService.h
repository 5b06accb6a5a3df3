#pragma once
// The control line of "quorvactl serve": a local socket beside the zone database on which the zone
// commands of other quorvactl processes and the zone window ask the running service for its zones'
// run states, to start, stop or reload zones, and to speak announcements (the client side is
// ZoneServiceLink).
// Threads: the main thread (Qt event loop) only.

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <memory>

#include "service/ZoneServiceLink.h"

class QLocalServer;
class QLocalSocket;
class ZoneLiveFeed;
class ZoneManager;

class ZoneService : public QObject {
    Q_OBJECT
public:
    explicit ZoneService(ZoneManager* manager, QObject* parent = nullptr);
    ~ZoneService() override;

    // Listens on ZoneServiceLink::socketPath(), replacing a socket left there; only the holder of the
    // data folder's service lock may call it. False with *error when it cannot.
    bool listen(QString* error);
    // The answer line (ending in a line feed) to one request line read from a client.
    QByteArray answerLine(const QByteArray& line);
    // The answer to one request (also used without a socket).
    QJsonObject handle(const QJsonObject& request);

signals:
    // A request had the zone list read again: whether it could be read, and how many zones there are.
    void reloadRequested(bool ok, int zones);

private:
    void onConnection();
    void onReadable(QLocalSocket* socket);
    // "announce": speaks a text on zones; "announcement": whether (and why) one has ended.
    QJsonObject announce(const QJsonObject& request);
    QJsonObject announcement(const QJsonObject& request);

    ZoneManager* m_manager;
    QLocalServer* m_server = nullptr;
    // Lets go of the speech of announcements that have ended, keeping only why.
    void forgetEndedSpeech();

    // The latest announcements started here, by token, for "announcement" (a few: the oldest go).
    struct Followed {
        std::shared_ptr<ZoneLiveFeed> feed;  // while it plays (it holds the speech)
        int endCause = 0;                    // ZoneLiveFeed::EndCause once ended
    };
    QMap<int, Followed> m_announcements;
};
