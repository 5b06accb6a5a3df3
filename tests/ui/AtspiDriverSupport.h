#pragma once
// Running the program under a virtual X server and driving it over the accessibility bus with one
// of the Python drivers beside this file (they share atspi_session.py): the checks for the pieces
// it needs, the folders and environment of the program, and the session's start.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

#include "TestSupport.h"

// Skips the test when the accessibility bus or its Python binding is missing, or fails it in CI.
#define QAM_REQUIRE_ATSPI()                                                               \
    do {                                                                                  \
        if (!QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")) ||         \
            ::qamtest::sh(QStringLiteral("/usr/bin/python3 -c 'import pyatspi'")) != 0) { \
            if (::qamtest::isCI()) {                                                      \
                FAIL() << "at-spi2-core and python3-pyatspi are needed in CI";            \
            }                                                                             \
            GTEST_SKIP() << "at-spi2-core or python3-pyatspi not installed";              \
        }                                                                                 \
    } while (0)

namespace uitest {

// Quotes text for bash.
inline QString shellQuoted(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// One run of a driver: a work folder with the program's data folder, runtime folder and home, and
// the driver process (dbus-run-session, Xvfb on a display of this process's own, the driver).
class DriverSession {
public:
    DriverSession() {
        m_ok = m_work.isValid();
        for (const QString& folder : {data(), runtime(), home()}) {
            m_ok = m_ok && QDir().mkpath(folder);
        }
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    bool ok() const { return m_ok; }
    QString path() const { return m_work.path(); }
    QString filePath(const QString& name) const { return m_work.filePath(name); }
    QString data() const { return m_work.filePath(QStringLiteral("data")); }
    QString runtime() const { return m_work.filePath(QStringLiteral("xdg")); }
    QString home() const { return m_work.filePath(QStringLiteral("home")); }
    qamtest::ChildProcess& driver() { return m_driver; }

    // Starts tests/ui/<driver> with --program (the window program), --log-dir (the work folder) and
    // arguments, on a virtual screen of screenSize ("1280x800"), inside network namespace netns, or in
    // a new one of its own (unshare) when netns is empty: the program searches its adapter at start-up.
    bool start(const QString& driver, const QStringList& arguments, const QString& screenSize,
               const QString& netns = QString()) {
        const int display = 100 + getpid() % 800;
        QStringList driverCommand = {QStringLiteral("/usr/bin/python3"),
                                     QStringLiteral("-u"),
                                     qamtest::sourceDir() + QStringLiteral("/tests/ui/") + driver,
                                     QStringLiteral("--program"),
                                     qamtest::binDir() + QStringLiteral("/quorva-audio-manager"),
                                     QStringLiteral("--log-dir"),
                                     path()};
        driverCommand += arguments;
        QStringList quoted;
        for (const QString& word : driverCommand) {
            quoted << shellQuoted(word);
        }
        const QString script =
            QStringLiteral(
                "Xvfb :%1 -screen 0 %2x24 -nolisten tcp >%3/xvfb.log 2>&1 & xvfb=$!; "
                "for i in $(seq 100); do [ -S /tmp/.X11-unix/X%1 ] && break; sleep 0.1; done; "
                "DISPLAY=:%1 %4; code=$?; kill $xvfb; exit $code")
                .arg(display)
                .arg(screenSize, shellQuoted(path()), quoted.join(QLatin1Char(' ')));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVA_DATA_DIR"), data());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("HOME"), home());
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_driver.setEnvironment(environment);
        m_driver.setWorkingDirectory(path());
        const QStringList session = {QStringLiteral("dbus-run-session"), QStringLiteral("--"),
                                     QStringLiteral("bash"), QStringLiteral("-c"), script};
        if (netns.isEmpty()) {
            return m_driver.start(qamtest::findTool(QStringLiteral("unshare")),
                                  QStringList{QStringLiteral("--net")} + session);
        }
        return m_driver.start(session.first(), session.mid(1), netns);
    }

    // What the driver and the program said, for a failed check's message.
    std::string explain() {
        return (m_driver.output() + m_driver.errors() +
                qamtest::readText(filePath(QStringLiteral("program.out"))))
            .toStdString();
    }

private:
    QTemporaryDir m_work;
    qamtest::ChildProcess m_driver;
    bool m_ok = false;
};

}  // namespace uitest
