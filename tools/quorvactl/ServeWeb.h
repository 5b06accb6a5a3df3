#pragma once
// The web interface of "quorvactl serve": its options (--http, --tls-cert/--tls-key,
// --http-trusted-proxy, --http-allow-origin, --http-host, --http-allow-plain) and the server started
// on the service's zones.
// Main thread only.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <memory>

#include "web/http/WebServer.h"

class ZoneManager;
class ZoneStoreWatcher;
class ZoneWebBackend;
class WebService;
class WebTalkService;

class ServeWeb {
public:
    ServeWeb();
    ~ServeWeb();  // stops serving

    static void addOptions(QCommandLineParser& parser);
    // Reads the options given; false with *error (a usage error) when one is wrong.
    bool readOptions(const QCommandLineParser& parser, QString* error);
    bool enabled() const { return m_enabled; }

    // Listens (before the zones start, so that a service without its interface never runs); the API
    // waits in the event loop until attach(). False with *error.
    bool start(const QString& logFilePath, QString* error);
    // The zones to serve; edits read by watcher (may be null) reach open pages.
    void attach(ZoneManager* manager, ZoneStoreWatcher* watcher);
    // "http://ADDRESS:PORT/" or "https://..."
    QString url() const;
    void stop();

private:
    bool m_enabled = false;
    WebServerOptions m_server;
    QStringList m_allowedOrigins;
    QStringList m_hostNames;
    std::unique_ptr<ZoneWebBackend> m_backend;
    std::unique_ptr<WebService> m_web;
    std::unique_ptr<WebTalkService> m_talk;
};
