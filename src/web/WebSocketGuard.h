#pragma once
// Keeps the long-lived WebSockets (the push channel, the talk socket) within what their session
// allows: a socket is checked before each text message reaches its handler and at least once a
// second, and closed with 1008 and a reason once its session has ended (signed out, expired, its
// account deleted or given a new password) or its account's role is lower than when it opened.
// guard() and the guarded handlers: the server's I/O thread; the timed checks run on a thread of
// its own, which sleeps while no socket is open. Destroy it after the server has stopped.

#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "web/auth/WebSessions.h"
#include "web/http/WebSocketChannel.h"

class WebSocketGuard {
public:
    // The session with that key if it is still valid, with its account's role as it is now.
    using Check = std::function<std::optional<WebSession>(const QByteArray& key)>;
    explicit WebSocketGuard(Check check);
    ~WebSocketGuard();
    WebSocketGuard(const WebSocketGuard&) = delete;
    WebSocketGuard& operator=(const WebSocketGuard&) = delete;

    // The handler the server gets for inner, opened by session on path. farewell (may be empty) is sent
    // before the socket is closed for its session.
    std::shared_ptr<WebSocketHandler> guard(const WebSession& session, const std::string& path,
                                            std::shared_ptr<WebSocketHandler> inner, std::string farewell);
    // Sockets open under the guard.
    int open() const;

    static constexpr int kCheckIntervalMs = 1000;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
