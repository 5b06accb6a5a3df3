#include "TestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace qamtest {

bool isCI() {
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

QString binDir() {
    return QStringLiteral(QUORVA_TEST_BIN_DIR);
}

QString sourceDir() {
    return QStringLiteral(QUORVA_TEST_SOURCE_DIR);
}

bool isRoot() {
    return ::geteuid() == 0;
}

QString findTool(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/local/sbin"});
    }
    return path;
}

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

int runShell(const QString& command, QString* output, int timeoutMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return -1000;
    }
    if (output) {
        *output = QString::fromLocal8Bit(process.readAll());
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

int sh(const QString& command, QString* output, int timeoutMs) {
    if (!kThreadSanitizer) {
        return runShell(command, output, timeoutMs);
    }
    // Qt starts a child with clone() sharing memory until exec, and ThreadSanitizer's runtime state of
    // the starting thread does not survive that (it loses later locks of that thread and reports races
    // that are none). A short-lived thread starts the command instead and takes the damage with it.
    int status = -1;
    std::thread([&] { status = runShell(command, output, timeoutMs); }).join();
    return status;
}

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return condition();
        }
        if (QCoreApplication::instance()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QThread::msleep(10);
    }
    return true;
}

// ---- ChildProcess ----

ChildProcess::ChildProcess() : m_process(std::make_unique<QProcess>()) {}

ChildProcess::~ChildProcess() {
    if (isRunning()) {
        terminate(3000);
    }
}

void ChildProcess::setEnvironment(const QProcessEnvironment& environment) {
    m_process->setProcessEnvironment(environment);
}

void ChildProcess::setWorkingDirectory(const QString& directory) {
    m_process->setWorkingDirectory(directory);
}

bool ChildProcess::start(const QString& program, const QStringList& arguments, const QString& netns) {
    if (netns.isEmpty()) {
        m_process->start(program, arguments);
    } else {
        QStringList all{QStringLiteral("netns"), QStringLiteral("exec"), netns, program};
        all += arguments;
        m_process->start(findTool("ip"), all);
    }
    return m_process->waitForStarted(10000);
}

void ChildProcess::collect() {
    m_out += QString::fromLocal8Bit(m_process->readAllStandardOutput());
    m_err += QString::fromLocal8Bit(m_process->readAllStandardError());
}

bool ChildProcess::waitForLine(const QString& text, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        collect();
        if (m_out.indexOf(text) >= 0) {
            return true;
        }
        if (deadline.hasExpired() || m_process->state() == QProcess::NotRunning) {
            collect();
            return m_out.indexOf(text) >= 0;
        }
        m_process->waitForReadyRead(std::min<qint64>(50, std::max<qint64>(1, deadline.remainingTime())));
    }
}

int ChildProcess::waitForExit(int timeoutMs) {
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(timeoutMs)) {
        collect();
        return -1000;
    }
    collect();
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void ChildProcess::sendSignal(int signal) {
    if (m_process->processId() > 0) {
        ::kill(static_cast<pid_t>(m_process->processId()), signal);
    }
}

int ChildProcess::terminate(int graceMs) {
    if (m_process->state() == QProcess::NotRunning) {
        return waitForExit(0);
    }
    sendSignal(SIGTERM);
    if (m_process->waitForFinished(graceMs)) {
        collect();
        return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    }
    sendSignal(SIGKILL);
    m_process->waitForFinished(3000);
    collect();
    return -1000;
}

bool ChildProcess::isRunning() const {
    return m_process->state() != QProcess::NotRunning;
}

qint64 ChildProcess::pid() const {
    return m_process->processId();
}

QString ChildProcess::output() {
    collect();
    return m_out;
}

QString ChildProcess::errors() {
    collect();
    return m_err;
}

// ---- namespaces ----

namespace {
std::atomic<int> g_counter{0};

QString uniqueSuffix() {
    return QStringLiteral("%1x%2").arg(::getpid()).arg(g_counter++);
}

// Names carry our process id, so one that exists already was left by a dead test process whose id
// was reused (killed before its clean-up ran): it is removed instead of failing this test.
void removeLeftovers(const QStringList& namespaces, const QStringList& links) {
    for (const QString& name : namespaces) {
        if (QFileInfo::exists(QStringLiteral("/run/netns/") + name)) {
            sh(QStringLiteral("ip netns del %1").arg(name));
        }
    }
    for (const QString& link : links) {
        if (QFileInfo::exists(QStringLiteral("/sys/class/net/") + link)) {
            sh(QStringLiteral("ip link del %1").arg(link));
        }
    }
}
}  // namespace

NetNamespacePair::NetNamespacePair() {
    const QString suffix = uniqueSuffix();
    m_host = QStringLiteral("qam_host_%1").arg(suffix);
    m_dev = QStringLiteral("qam_dev_%1").arg(suffix);
    // Interface names are limited to 15 characters.
    m_hostIf = QStringLiteral("vh%1").arg(suffix).left(15);
    m_devIf = QStringLiteral("vd%1").arg(suffix).left(15);
    removeLeftovers({m_host, m_dev}, {m_hostIf, m_devIf});
    m_ok = run(QStringLiteral("ip netns add %1").arg(m_host)) &&
           run(QStringLiteral("ip netns add %1").arg(m_dev)) &&
           run(QStringLiteral("ip link add %1 type veth peer name %2").arg(m_hostIf, m_devIf)) &&
           run(QStringLiteral("ip link set %1 netns %2").arg(m_hostIf, m_host)) &&
           run(QStringLiteral("ip link set %1 netns %2").arg(m_devIf, m_dev)) &&
           run(QStringLiteral("ip -n %1 addr add %2/24 dev %3").arg(m_host, hostIp(), m_hostIf)) &&
           run(QStringLiteral("ip -n %1 addr add %2/24 dev %3").arg(m_dev, devIp(), m_devIf)) &&
           run(QStringLiteral("ip -n %1 link set lo up").arg(m_host)) &&
           run(QStringLiteral("ip -n %1 link set lo up").arg(m_dev)) &&
           run(QStringLiteral("ip -n %1 link set %2 up").arg(m_host, m_hostIf)) &&
           run(QStringLiteral("ip -n %1 link set %2 up").arg(m_dev, m_devIf));
}

NetNamespacePair::~NetNamespacePair() {
    sh(QStringLiteral(
           "ip netns del %1 2>/dev/null; ip netns del %2 2>/dev/null; ip link del %3 2>/dev/null; true")
           .arg(m_host, m_dev, m_hostIf));
}

bool NetNamespacePair::run(const QString& command) {
    QString output;
    if (sh(command, &output) != 0) {
        m_error = command + QStringLiteral(": ") + output.trimmed();
        return false;
    }
    return true;
}

bool NetNamespacePair::addDevAddress(const QString& cidr) {
    return run(QStringLiteral("ip -n %1 addr add %2 dev %3").arg(m_dev, cidr, m_devIf));
}

bool NetNamespacePair::addHostMulticastRoute() {
    return run(QStringLiteral("ip -n %1 route add 224.0.0.0/4 dev %2").arg(m_host, m_hostIf));
}

int NetNamespacePair::execIn(const QString& netns, const QString& command, QString* output) {
    return sh(
        QStringLiteral("ip netns exec %1 /bin/sh -c '%2'").arg(netns, QString(command).replace("'", "'\\''")),
        output);
}

LoopbackNamespace::LoopbackNamespace() : m_name(QStringLiteral("qam_lo_%1").arg(uniqueSuffix())) {
    removeLeftovers({m_name}, {});
    m_ok = sh(QStringLiteral("ip netns add %1 && ip -n %1 link set lo up && "
                             "ip -n %1 route add 224.0.0.0/4 dev lo src 127.0.0.1")
                  .arg(m_name)) == 0;
}

LoopbackNamespace::~LoopbackNamespace() {
    sh(QStringLiteral("ip netns del %1 2>/dev/null; true").arg(m_name));
}

ScopedNetns::ScopedNetns(const QString& name) {
    m_previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const QByteArray path = QStringLiteral("/run/netns/%1").arg(name).toLocal8Bit();
    const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    m_ok = m_previous >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) {
        ::close(target);
    }
}

ScopedNetns::~ScopedNetns() {
    if (m_previous >= 0) {
        if (m_ok) {
            ::setns(m_previous, CLONE_NEWNET);
        }
        ::close(m_previous);
    }
}

CapturedDescriptor::CapturedDescriptor(int descriptor) : m_descriptor(descriptor) {
    char path[] = "/tmp/qamtest-fd-XXXXXX";
    m_file = ::mkstemp(path);
    if (m_file < 0) {
        return;
    }
    ::unlink(path);
    std::fflush(descriptor == 1 ? stdout : stderr);
    m_saved = ::dup(descriptor);
    if (m_saved >= 0 && ::dup2(m_file, descriptor) < 0) {
        ::close(m_saved);
        m_saved = -1;
    }
}

CapturedDescriptor::~CapturedDescriptor() {
    finish();
    if (m_file >= 0) {
        ::close(m_file);
    }
}

QByteArray CapturedDescriptor::finish() {
    if (m_saved < 0) {
        return QByteArray();
    }
    std::fflush(m_descriptor == 1 ? stdout : stderr);
    ::dup2(m_saved, m_descriptor);
    ::close(m_saved);
    m_saved = -1;
    QByteArray text;
    char buffer[65536];
    ssize_t got = 0;
    off_t at = 0;
    while ((got = ::pread(m_file, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, got);
        at += got;
    }
    return text;
}

}  // namespace qamtest
