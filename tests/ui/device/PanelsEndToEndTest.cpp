// The system panel as a user meets it: the program runs under a virtual X server in the host namespace,
// simulated devices in the device namespace, and the panel is driven over the accessibility bus (as a
// screen reader does): account and password set on every device, then "Restore all" confirmed.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include "TestSupport.h"

using namespace qamtest;

TEST(PanelsEndToEnd, AccountsSetAndFactoryResetConfirmedOverTheAccessibilityBus) {
    // Root and the three tools are checked first, before any folder, namespace or process is made.
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("Xvfb");
    QAM_REQUIRE_TOOL("xdotool");
    QAM_REQUIRE_TOOL("dbus-run-session");
    // The panel is driven over the accessibility bus, which needs the bus launcher and the Python
    // pyatspi module; a missing one fails the test in CI and only skips it elsewhere.
    if (!QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")) ||
        sh(QStringLiteral("/usr/bin/python3 -c 'import pyatspi'")) != 0) {
        if (isCI()) {
            FAIL() << "at-spi2-core and python3-pyatspi are needed in CI";
        }
        GTEST_SKIP() << "at-spi2-core or python3-pyatspi not installed";
    }

    // Data, runtime and home folders all sit under one temporary folder, so the program's settings
    // and logs stay out of the user's own and are removed with it.
    QTemporaryDir work;
    const QString data = work.filePath(QStringLiteral("data"));
    const QString runtime = work.filePath(QStringLiteral("xdg"));
    const QString home = work.filePath(QStringLiteral("home"));
    for (const QString& folder : {data, runtime, home}) {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    // The XDG base directory rules want the runtime folder readable by its owner only.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The pair gives a host side for the program and a device side for the simulator; the program
    // is told to search on the host interface so its search crosses to the devices.
    NetNamespacePair net;
    ASSERT_TRUE(net.ok()) << net.error().toStdString();
    {
        QSettings conf(data + QStringLiteral("/conf.ini"), QSettings::IniFormat);
        conf.setValue(QStringLiteral("network"), net.hostIf());  // the program searches the host side
    }
    ChildProcess devsim;
    // Three simulated devices run in the device namespace; waiting for "ready" keeps the program's
    // first search from finding none.
    ASSERT_TRUE(devsim.start(
        binDir() + QStringLiteral("/quorva-devsim"),
        {QStringLiteral("--interface"), net.devIf(), QStringLiteral("--count"), QStringLiteral("3")},
        net.dev()));
    ASSERT_TRUE(devsim.waitForLine(QStringLiteral("ready"), 15000)) << devsim.errors().toStdString();

    const QString quitFlag = work.filePath(QStringLiteral("quit"));
    // The pid spreads concurrent runs over displays 100 to 899: pid 12345 gives 100 + 345, display
    // :445.
    const int display = 100 + getpid() % 800;
    // Xvfb starts in the background, its socket is polled at most 100 times 0.1 s, and the script
    // exits with the driver's code after killing Xvfb, so waitForExit sees the driver's result.
    const QString script = QStringLiteral(
                               "Xvfb :%1 -screen 0 1920x1080x24 -nolisten tcp >%2/xvfb.log 2>&1 & xvfb=$!; "
                               "for i in $(seq 100); do [ -S /tmp/.X11-unix/X%1 ] && break; sleep 0.1; done; "
                               "DISPLAY=:%1 /usr/bin/python3 -u %3 --program %4 --log-dir %2 --rows 3 "
                               "--quit-flag %5; code=$?; kill $xvfb; "
                               "exit $code")
                               .arg(display)
                               .arg(work.path(), sourceDir() + QStringLiteral("/tests/ui/panels_driver.py"),
                                    binDir() + QStringLiteral("/quorva-audio-manager"), quitFlag);
    // Data, runtime and home point into the temporary folder; removing QT_QPA_PLATFORM keeps an
    // inherited platform from keeping the program off the Xvfb display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVA_DATA_DIR"), data);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    ChildProcess driver;
    driver.setEnvironment(environment);
    driver.setWorkingDirectory(work.path());
    // dbus-run-session gives the run a private session bus, and the whole run is in the host
    // namespace.
    ASSERT_TRUE(driver.start(QStringLiteral("dbus-run-session"),
                             {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"), script},
                             net.host()));
    // On a failure, the driver's output and errors are shown with the program's own output file
    // from the log folder.
    const auto explain = [&] {
        return (driver.output() + driver.errors() + readText(work.filePath(QStringLiteral("program.out"))))
            .toStdString();
    };
    ASSERT_TRUE(driver.waitForLine(QStringLiteral("restore confirmed"), 180000)) << explain();
    EXPECT_TRUE(driver.output().contains(QStringLiteral("devices listed: 3"))) << explain();
    EXPECT_TRUE(driver.output().contains(
        QStringLiteral("asked: Restore the factory settings of 3 devices? They lose their configuration.")))
        << explain();
    // What the devices were told: the account, then the factory reset, each device once.
    const auto lines = [&](const QString& text) { return static_cast<int>(devsim.output().count(text)); };
    // The devices' lines may come after the driver's confirmation, so up to 30 s is allowed for
    // three resets.
    EXPECT_TRUE(waitUntil([&] { return lines(QStringLiteral("ResetDefault ok")) >= 3; }, 30000))
        << devsim.output().toStdString();
    // The flag file tells the driver to finish; it must then exit with code 0 within 60 s.
    ASSERT_TRUE(writeFile(quitFlag, QByteArray("quit")));
    EXPECT_EQ(driver.waitForExit(60000), 0) << explain();
    // Exact counts: every device gets the account once and the reset once, so a repeated command
    // fails too.
    EXPECT_EQ(lines(QStringLiteral("SetAccountPassword ok account \"installer\"")), 3)
        << devsim.output().toStdString();
    EXPECT_EQ(lines(QStringLiteral("ResetDefault ok")), 3) << devsim.output().toStdString();
}
