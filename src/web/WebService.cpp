#include "web/WebService.h"

#include <QDir>
#include <QFileInfo>

#include "core/RDLog.h"
#include "core/RDPaths.h"

WebService::WebService(WebZoneBackend& backend) : m_backend(backend) {}

WebService::~WebService() {
    stop();
}

WebAppOptions WebService::defaultAppOptions() {
    WebAppOptions options;
    options.webRoot = QDir(RDPaths::readOnlyDataDirectory()).filePath(QStringLiteral("web"));
    options.languageDirectory = RDPaths::languageDirectory();
    options.usersFile = WebUserStore::defaultPath();
    return options;
}

bool WebService::start(const WebServerOptions& server, const WebAppOptions& app, QString* error) {
    stop();
    if (!QFileInfo(QDir(app.webRoot).filePath(QStringLiteral("index.html"))).isFile()) {
        *error = QStringLiteral("the web pages are missing (no index.html in %1)").arg(app.webRoot);
        return false;
    }
    WebAppOptions options = app;
    options.hostNames << QString::fromStdString(server.address);  // as the service's own URL names it
    m_app = std::make_unique<WebApp>(m_backend, options);
    for (const Endpoint& endpoint : m_webSockets) {
        m_app->addWebSocket(endpoint.path, endpoint.adminOnly, endpoint.factory);
    }
    m_server = std::make_unique<WebServer>(*m_app, server);
    std::string why;
    if (!m_server->start(&why)) {
        *error = QString::fromStdString(why);
        m_server.reset();
        m_app.reset();
        return false;
    }
    m_serverOptions = server;
    RDLOG("web: serving %s from %s (pages %s)\n", qPrintable(url()), qPrintable(app.usersFile),
          qPrintable(app.webRoot));
    return true;
}

void WebService::stop() {
    m_server.reset();  // first: nothing calls the application after this
    m_app.reset();
}

void WebService::addWebSocket(const std::string& path, bool adminOnly, WebApp::WebSocketFactory factory) {
    m_webSockets.push_back({path, adminOnly, std::move(factory)});
}

void WebService::zonesChanged() {
    if (m_app) {
        m_app->zonesChanged();
    }
}

quint16 WebService::port() const {
    return m_server ? m_server->port() : 0;
}

QString WebService::url() const {
    if (!m_server) {
        return {};
    }
    const QString host = QString::fromStdString(m_serverOptions.address);
    return QStringLiteral("%1://%2:%3/")
        .arg(m_server->isTls() ? "https" : "http", host.contains(':') ? '[' + host + ']' : host)
        .arg(m_server->port());
}
