// quorva-web-testserver: the web interface over WebTestBackend (zones in memory, no audio), for the
// tests of the HTTP layer and the pages ("quorvactl serve --http" has web_serve_test). Accounts
// come from users.json of the data folder (QUORVA_DATA_DIR), media go to <data>/media, the log to
// <data>/log/web-test.log. Prints "listening on URL" when ready; ends on SIGINT/SIGTERM, and then says
// how many password hashes it made and checked.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "WebTestBackend.h"
#include "core/RDLog.h"
#include "core/RDPaths.h"
#include "platform/SignalWatcher.h"
#include "web/WebService.h"
#include "web/auth/WebPassword.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorva"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorva Audio Manager"));
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({
        {"http", "address and port to serve on", "ADDRESS:PORT", "127.0.0.1:8080"},
        {"tls-cert", "certificate chain (PEM): serve HTTPS", "FILE"},
        {"tls-key", "private key of the certificate (PEM)", "FILE"},
        {"web-root", "the pages' folder (default: web/ beside the programs)", "DIR"},
        {"zones", "demo zones to start with", "N", "3"},
        {"trusted-proxy", "a reverse proxy whose X-Forwarded-* headers are believed", "ADDRESS"},
        {"http-host", "another name clients use for the server", "NAME"},
        {"header-timeout-ms", "time for a request header", "MS"},
        {"websocket-idle-ms", "silence before a WebSocket is dropped", "MS"},
        {"max-connections", "open connections in all", "N"},
        {"max-per-address", "open connections per client address", "N"},
        {"reserved-for-sessions", "connections kept for signed-in pages", "N"},
        {"max-upload-bytes", "largest media upload", "BYTES"},
    });
    parser.process(app);

    const QString data = RDPaths::dataDirectory();
    QDir(data).mkpath(QStringLiteral("log"));
    const QString logFile = QDir(data).filePath(QStringLiteral("log/web-test.log"));
    openLogFile(logFile);
    WebTestBackend backend(QDir(data).filePath(QStringLiteral("media")), logFile);
    backend.addDemoZones(parser.value("zones").toInt());

    WebServerOptions server;
    std::string error;
    if (!WebServer::parseListenAddress(parser.value("http").toStdString(), &server, &error)) {
        std::fprintf(stderr, "quorva-web-testserver: %s\n", error.c_str());
        return 2;
    }
    server.tlsCertificateFile = parser.value("tls-cert").toStdString();
    server.tlsKeyFile = parser.value("tls-key").toStdString();
    for (const QString& proxy : parser.values("trusted-proxy")) {
        server.trustedProxies.push_back(proxy.toStdString());
    }
    if (parser.isSet("header-timeout-ms")) {
        server.limits.headerTimeout = std::chrono::milliseconds(parser.value("header-timeout-ms").toInt());
    }
    if (parser.isSet("websocket-idle-ms")) {
        server.limits.webSocketIdleTimeout =
            std::chrono::milliseconds(parser.value("websocket-idle-ms").toInt());
    }
    if (parser.isSet("max-connections")) {
        server.limits.maxConnections = parser.value("max-connections").toInt();
    }
    if (parser.isSet("reserved-for-sessions")) {
        server.limits.reservedForSessions = parser.value("reserved-for-sessions").toInt();
    }
    if (parser.isSet("max-per-address")) {
        server.limits.maxConnectionsPerAddress = parser.value("max-per-address").toInt();
    }
    WebAppOptions options = WebService::defaultAppOptions();
    if (parser.isSet("web-root")) {
        options.webRoot = parser.value("web-root");
    }
    options.hostNames = parser.values("http-host");
    if (parser.isSet("max-upload-bytes")) {
        options.maxUploadBytes = parser.value("max-upload-bytes").toULongLong();
    }

    WebService web(backend);
    QString failure;
    if (!web.start(server, options, &failure)) {
        std::fprintf(stderr, "quorva-web-testserver: %s\n", qPrintable(failure));
        return 1;
    }
    // Signals are watched before the line that tells a test it may send them.
    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &app, [&app] { app.quit(); });
    std::printf("listening on %s\n", qPrintable(web.url()));
    std::fflush(stdout);
    const int status = app.exec();
    web.stop();
    // What guessing cost, for the tests of sign-in throttling.
    const WebPassword::Work work = WebPassword::work();
    std::printf("password hashes made %llu, checked %llu\n", static_cast<unsigned long long>(work.hashed),
                static_cast<unsigned long long>(work.verified));
    std::fflush(stdout);
    closeLogFile();
    return status;
}
