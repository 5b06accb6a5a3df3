#pragma once
// The web interface of a process: the HTTP(S) server and the web application over a zone backend,
// started and stopped together. This is what "quorvactl serve --http" runs.
// Threads: the owner's thread (the zones' thread) for every method.

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "web/WebApp.h"
#include "web/http/WebServer.h"

class WebService {
public:
    explicit WebService(WebZoneBackend& backend);
    ~WebService();  // stops
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    // The pages from "<read-only data>/web", the language tables, "<data folder>/users.json".
    static WebAppOptions defaultAppOptions();
    // Starts serving; false with *error (nothing runs then).
    bool start(const WebServerOptions& server, const WebAppOptions& app, QString* error);
    void stop();
    // Another WebSocket endpoint (see WebApp::addWebSocket); registered at every start.
    void addWebSocket(const std::string& path, bool adminOnly, WebApp::WebSocketFactory factory);
    // The zone list changed outside the API (another program, a reload): open pages read it again.
    void zonesChanged();
    quint16 port() const;
    // "http://ADDRESS:PORT/" or "https://...".
    QString url() const;

private:
    WebZoneBackend& m_backend;
    std::unique_ptr<WebApp> m_app;
    std::unique_ptr<WebServer> m_server;
    WebServerOptions m_serverOptions;
    struct Endpoint {
        std::string path;
        bool adminOnly;
        WebApp::WebSocketFactory factory;
    };
    std::vector<Endpoint> m_webSockets;
};
