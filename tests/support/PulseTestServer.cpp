#include "PulseTestServer.h"

#include <QDir>
#include <QFile>

namespace qamtest {

PulseTestServer::PulseTestServer() = default;

PulseTestServer::~PulseTestServer() {
    stop();
}

QString PulseTestServer::socket() const {
    return m_dir.filePath(QStringLiteral("pulse.sock"));
}

QProcessEnvironment PulseTestServer::clientEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("xdg")));
    environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    return environment;
}

bool PulseTestServer::start(const QStringList& extraLines) {
    if (findTool(QStringLiteral("pulseaudio")).isEmpty()) {
        m_error = QStringLiteral("pulseaudio is not installed");
        return false;
    }
    QDir(m_dir.path()).mkpath(QStringLiteral("xdg"));
    QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    QFile::setPermissions(m_dir.filePath(QStringLiteral("xdg")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QStringList lines{
        QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket()),
        QStringLiteral("load-module module-null-sink sink_name=qam_sink "
                       "sink_properties=device.description=Test_Speaker"),
        QStringLiteral("load-module module-sine-source source_name=qam_sine rate=48000 frequency=440"),
        QStringLiteral("set-default-sink qam_sink"),
    };
    lines += extraLines;
    if (!writeFile(m_dir.filePath(QStringLiteral("qam.pa")), (lines.join('\n') + '\n').toUtf8())) {
        m_error = QStringLiteral("cannot write the server's start-up script");
        return false;
    }
    // Clients of this process (the code under test) talk to this server only.
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket()).toUtf8());
    return launch();
}

bool PulseTestServer::launch() {
    m_server = std::make_unique<ChildProcess>();
    QProcessEnvironment environment = clientEnvironment();
    environment.remove(QStringLiteral("PULSE_SERVER"));
    m_server->setEnvironment(environment);
    if (!m_server->start(
            findTool(QStringLiteral("pulseaudio")),
            {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
             QStringLiteral("-F"), m_dir.filePath(QStringLiteral("qam.pa")),
             QStringLiteral("--log-target=file:") + m_dir.filePath(QStringLiteral("pulse.log"))})) {
        m_error = QStringLiteral("pulseaudio did not start");
        return false;
    }
    if (!waitUntil([this] { return tool(QStringLiteral("pactl info"), nullptr, 5000) == 0; }, 20000)) {
        m_error = QStringLiteral("pulseaudio does not answer: ") +
                  readText(m_dir.filePath(QStringLiteral("pulse.log")));
        return false;
    }
    return true;
}

void PulseTestServer::stop() {
    if (m_server) {
        m_server->terminate(3000);
        m_server.reset();
    }
}

bool PulseTestServer::restart() {
    stop();
    return launch();
}

int PulseTestServer::tool(const QString& commandLine, QString* output, int timeoutMs) const {
    QString command = QStringLiteral("PULSE_SERVER=unix:%1 HOME=%2 XDG_RUNTIME_DIR=%3 %4")
                          .arg(socket(), m_dir.filePath(QStringLiteral("home")),
                               m_dir.filePath(QStringLiteral("xdg")), commandLine);
    return sh(command, output, timeoutMs);
}

int PulseTestServer::loadModule(const QString& arguments) const {
    QString output;
    if (tool(QStringLiteral("pactl load-module ") + arguments, &output) != 0) {
        return -1;
    }
    bool ok = false;
    const int index = output.trimmed().toInt(&ok);
    return ok ? index : -1;
}

bool PulseTestServer::unloadModule(int index) const {
    return tool(QStringLiteral("pactl unload-module %1").arg(index)) == 0;
}

}  // namespace qamtest
