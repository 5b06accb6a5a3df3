#pragma once
// Helpers shared by the tests: real child processes, network namespaces, required tools.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QProcess;

namespace qamtest {

// True in CI (CI=true): a missing tool must then fail the test instead of skipping it.
bool isCI();
// Folder of the built programs and of the source tree.
QString binDir();
QString sourceDir();
// Absolute path of a program on PATH (also /usr/sbin, /sbin), or empty text.
QString findTool(const QString& name);
// Root privileges are needed for namespaces and raw frames.
bool isRoot();

// Runs a shell command and waits; returns its exit code, output into *output when given.
int sh(const QString& command, QString* output = nullptr, int timeoutMs = 60000);

// The UTF-8 text of a file; empty when it cannot be read.
QString readText(const QString& path);
// Replaces a file's contents with bytes; false when any of it could not be written.
bool writeFile(const QString& path, const QByteArray& bytes);

// Polls condition every 10 ms (processing Qt events) until it holds or timeoutMs has passed.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

// A program started for a test, stopped by its PID when the object goes away.
class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void setEnvironment(const QProcessEnvironment& environment);
    void setWorkingDirectory(const QString& directory);
    // Starts program with arguments; inside network namespace netns when given.
    bool start(const QString& program, const QStringList& arguments, const QString& netns = QString());
    // Waits until a line of standard output contains text; true when it did within timeoutMs.
    bool waitForLine(const QString& text, int timeoutMs = 10000);
    // Waits for the process to end; returns its exit code, or -1000 on time-out.
    int waitForExit(int timeoutMs = 30000);
    // SIGTERM, then SIGKILL after graceMs; returns the exit code (or -1000 when it had to be killed).
    int terminate(int graceMs = 5000);
    void sendSignal(int signal);
    bool isRunning() const;
    qint64 pid() const;
    QString output();  // all standard output so far
    QString errors();  // all standard error so far

private:
    void collect();
    std::unique_ptr<QProcess> m_process;
    QString m_out;
    QString m_err;
    int m_scanned = 0;
};

// Two "hosts" joined by a veth pair, each in its own network namespace:
//   host side: <host>/<hostIf> 10.200.0.1/24, device side: <dev>/<devIf> 10.200.0.2/24.
// Names carry the PID and a counter, so parallel tests never collide; all is deleted on destruction.
class NetNamespacePair {
public:
    NetNamespacePair();
    ~NetNamespacePair();
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }

    QString host() const { return m_host; }
    QString dev() const { return m_dev; }
    QString hostIf() const { return m_hostIf; }
    QString devIf() const { return m_devIf; }
    QString hostIp() const { return QStringLiteral("10.200.0.1"); }
    QString devIp() const { return QStringLiteral("10.200.0.2"); }

    // Adds another address to the device side (e.g. for many simulated devices).
    bool addDevAddress(const QString& cidr);
    // Routes multicast out of the host side, so a sender without IP_MULTICAST_IF reaches the dev side.
    bool addHostMulticastRoute();
    // Runs a shell command inside one of the two namespaces.
    int execIn(const QString& netns, const QString& command, QString* output = nullptr);

private:
    bool run(const QString& command);
    QString m_host, m_dev, m_hostIf, m_devIf, m_error;
    bool m_ok = false;
};

// One namespace with only loopback, multicast routed over lo.
class LoopbackNamespace {
public:
    LoopbackNamespace();
    ~LoopbackNamespace();
    bool ok() const { return m_ok; }
    QString name() const { return m_name; }

private:
    QString m_name;
    bool m_ok = false;
};

// Moves the calling thread into a network namespace for its lifetime (sockets created meanwhile
// belong to that namespace), and back afterwards. Other threads of the process are not affected.
class ScopedNetns {
public:
    explicit ScopedNetns(const QString& name);
    ~ScopedNetns();
    ScopedNetns(const ScopedNetns&) = delete;
    ScopedNetns& operator=(const ScopedNetns&) = delete;
    bool ok() const { return m_ok; }

private:
    int m_previous = -1;
    bool m_ok = false;
};

// Redirects one of this process's descriptors (1: standard output, 2: standard error) into a temporary
// file for its lifetime, or until finish(), which restores it and returns what was written.
class CapturedDescriptor {
public:
    explicit CapturedDescriptor(int descriptor);
    ~CapturedDescriptor();
    CapturedDescriptor(const CapturedDescriptor&) = delete;
    CapturedDescriptor& operator=(const CapturedDescriptor&) = delete;
    bool ok() const { return m_saved >= 0; }
    QByteArray finish();

private:
    int m_descriptor;
    int m_saved = -1;
    int m_file = -1;
};

}  // namespace qamtest

// Skips the test when tool is missing, or fails it in CI.
#define QAM_REQUIRE_TOOL(tool)                                       \
    do {                                                             \
        if (::qamtest::findTool(tool).isEmpty()) {                   \
            if (::qamtest::isCI()) {                                 \
                FAIL() << "required tool missing in CI: " << (tool); \
            }                                                        \
            GTEST_SKIP() << "tool not installed: " << (tool);        \
        }                                                            \
    } while (0)

// Skips without root (namespaces, raw frames), fails in CI where tests always run as root.
#define QAM_REQUIRE_ROOT()                              \
    do {                                                \
        if (!::qamtest::isRoot()) {                     \
            if (::qamtest::isCI()) {                    \
                FAIL() << "this test needs root in CI"; \
            }                                           \
            GTEST_SKIP() << "needs root";               \
        }                                               \
    } while (0)
