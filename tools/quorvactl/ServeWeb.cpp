#include "ServeWeb.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QUrl>

#include "core/RDLog.h"
#include "core/RDPaths.h"
#include "service/ZoneStoreWatcher.h"
#include "service/web/WebTalkService.h"
#include "service/web/ZoneWebBackend.h"
#include "web/WebHostNames.h"
#include "web/WebService.h"

namespace {

// An origin as a browser sends it: "https://host[:port]", nothing after.
bool isOrigin(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && (url.path().isEmpty() || url.path() == "/") && !url.hasQuery() &&
           !url.hasFragment();
}

// A clear reason before TLS's own, which names no file system error.
bool checkReadable(const std::string& path, const char* what, QString* error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("cannot read the TLS %1 %2: %3").arg(what, file.fileName(), file.errorString());
        return false;
    }
    return true;
}

}  // namespace

ServeWeb::ServeWeb() = default;

ServeWeb::~ServeWeb() {
    stop();
}

void ServeWeb::addOptions(QCommandLineParser& parser) {
    parser.addOption({"http",
                      "serve the web interface and its API on this address and port "
                      "(e.g. 127.0.0.1:8080, 0.0.0.0:8443, [::]:8443)",
                      "ADDRESS:PORT"});
    parser.addOption({"tls-cert",
                      "with --http: serve HTTPS (TLS 1.2 or newer) with this certificate "
                      "chain (PEM)",
                      "FILE"});
    parser.addOption({"tls-key", "with --tls-cert: the certificate's private key (PEM)", "FILE"});
    parser.addOption({"http-trusted-proxy",
                      "with --http: a reverse proxy whose X-Forwarded-For/-Proto/-Host are believed "
                      "(repeat the option)",
                      "ADDRESS"});
    parser.addOption({"http-host",
                      "with --http: another name clients use for the service (its DNS name, a "
                      "proxy's public name); Host headers naming other hosts get 421 (repeat the option)",
                      "NAME"});
    parser.addOption({"http-allow-plain",
                      "with --http on an address other than loopback: serve without TLS and without "
                      "a trusted proxy anyway (passwords then cross the network in clear)"});
    parser.addOption({"http-allow-origin",
                      "with --http: another origin whose pages may change things, e.g. "
                      "https://pa.example.org behind a proxy (repeat the option)",
                      "ORIGIN"});
}

bool ServeWeb::readOptions(const QCommandLineParser& parser, QString* error) {
    m_enabled = parser.isSet("http");
    if (!m_enabled) {
        for (const char* option : {"tls-cert", "tls-key", "http-trusted-proxy", "http-allow-origin", "http-host",
                                   "http-allow-plain"}) {
            if (parser.isSet(option)) {
                *error = QStringLiteral("--%1 goes with --http").arg(option);
                return false;
            }
        }
        return true;
    }
    std::string why;
    if (!WebServer::parseListenAddress(parser.value("http").toStdString(), &m_server, &why)) {
        *error = "--http: " + QString::fromStdString(why);
        return false;
    }
    if (parser.isSet("tls-cert") != parser.isSet("tls-key")) {
        *error = QStringLiteral("HTTPS needs both --tls-cert and --tls-key");
        return false;
    }
    m_server.tlsCertificateFile = parser.value("tls-cert").toStdString();
    m_server.tlsKeyFile = parser.value("tls-key").toStdString();
    for (const QString& proxy : parser.values("http-trusted-proxy")) {
        const QHostAddress address(proxy);
        if (address.isNull()) {
            *error = QStringLiteral("--http-trusted-proxy: \"%1\" is not an IP address").arg(proxy);
            return false;
        }
        m_server.trustedProxies.push_back(address.toString().toStdString());
    }
    for (const QString& origin : parser.values("http-allow-origin")) {
        if (!isOrigin(origin)) {
            *error = QStringLiteral("--http-allow-origin: \"%1\" is not an origin like https://host[:port]")
                         .arg(origin);
            return false;
        }
        m_allowedOrigins << origin;
    }
    for (const QString& name : parser.values("http-host")) {
        if (WebHostNames::hostPart(name.toStdString()).empty()) {
            *error = QStringLiteral("--http-host: \"%1\" is not a host name or an IP address").arg(name);
            return false;
        }
        m_hostNames << name;
    }
    if (m_server.tlsCertificateFile.empty() && m_server.trustedProxies.empty() &&
        !QHostAddress(QString::fromStdString(m_server.address)).isLoopback() && !parser.isSet("http-allow-plain")) {
        *error = QStringLiteral(
                     "--http %1 without --tls-cert would send passwords over the network in clear: serve "
                     "HTTPS (--tls-cert, --tls-key), behind a reverse proxy (--http-trusted-proxy), or give "
                     "--http-allow-plain")
                     .arg(parser.value("http"));
        return false;
    }
    return true;
}

bool ServeWeb::start(const QString& logFilePath, QString* error) {
    if (!m_server.tlsCertificateFile.empty() &&
        (!checkReadable(m_server.tlsCertificateFile, "certificate", error) ||
         !checkReadable(m_server.tlsKeyFile, "key", error))) {
        return false;
    }
    m_backend =
        std::make_unique<ZoneWebBackend>(QDir(RDPaths::dataDirectory()).filePath("media"), logFilePath);
    m_web = std::make_unique<WebService>(*m_backend);
    m_talk = std::make_unique<WebTalkService>(*m_backend);
    m_web->addWebSocket(WebTalkService::kPath, false, m_talk->factory());
    WebAppOptions app = WebService::defaultAppOptions();
    app.allowedOrigins = m_allowedOrigins;
    app.hostNames = m_hostNames;
    if (!m_web->start(m_server, app, error)) {
        stop();
        return false;
    }
    return true;
}

void ServeWeb::attach(ZoneManager* manager, ZoneStoreWatcher* watcher) {
    if (!m_web) {
        return;
    }
    m_backend->setManager(manager, watcher);
    m_talk->setManager(manager);
    if (watcher) {
        WebService* web = m_web.get();
        QObject::connect(watcher, &ZoneStoreWatcher::reloaded, m_backend->context(),
                         [web] { web->zonesChanged(); });
    }
    m_web->zonesChanged();  // a page that opened meanwhile reads the zones now
}

QString ServeWeb::url() const {
    return m_web ? m_web->url() : QString();
}

void ServeWeb::stop() {
    m_web.reset();   // first: no request reaches the backend after this
    m_talk.reset();  // takes the talks still on the air off their zones
    m_backend.reset();
}
