#pragma once
// The push channel of the pages (WebSocket /api/v1/events): the zones' run state and levels, sent as
// changes at most ten times a second to each page whatever the number of zones; "list" when the zone
// list changed; new log lines to admins who follow the log; and an end when the session ends.
// A slow page is skipped until it has taken what it was sent, then gets everything that changed.
// connect(): the server's I/O thread; zonesChanged(): any thread. Its own thread does the pushing and
// asks the backend for the live states (through WebZoneBackend::post) only while pages are open.

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "web/WebZoneBackend.h"
#include "web/auth/WebSessions.h"
#include "web/http/WebServer.h"

class WebPushClient;

class WebPushHub {
public:
    // validate: the session with that key if it is still valid (account, password and role checked).
    WebPushHub(WebZoneBackend& backend, std::function<std::optional<WebSession>(const QByteArray&)> validate);
    ~WebPushHub();
    WebPushHub(const WebPushHub&) = delete;
    WebPushHub& operator=(const WebPushHub&) = delete;

    // A handler for a new socket of session; nullptr when that session has kMaxSocketsPerSession open.
    std::shared_ptr<WebSocketHandler> connect(const WebSession& session, const QString& address);
    void zonesChanged();
    int clients();

    static constexpr int kTickMs = 100;
    static constexpr int kLogEveryTicks = 5;
    static constexpr int kMaxSocketsPerSession = 8;
    static constexpr size_t kMaxQueuedBytes = 256 * 1024;  // a page behind by this much is skipped

private:
    friend class WebPushClient;
    struct Snapshot;
    void run();
    void requestSnapshot();
    void push(WebPushClient& client, const QHash<int, QByteArray>& zones, quint64 serial, bool logTick);
    void remove(WebPushClient* client);
    void wake();

    WebZoneBackend& m_backend;
    std::function<std::optional<WebSession>(const QByteArray&)> m_validate;
    std::shared_ptr<Snapshot> m_snapshot;
    std::mutex m_mutex;  // guards the client list and every client's push state
    std::condition_variable m_wake;
    std::vector<std::shared_ptr<WebPushClient>> m_clients;
    bool m_stop = false;
    std::thread m_thread;
};
