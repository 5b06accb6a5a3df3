// The options dialog as a user meets it: the program under a virtual X server in a network namespace
// of its own, driven over the accessibility bus; a screenshot of every tab, and the language switched
// to Chinese and back with the tool bar following.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include "TestSupport.h"

using namespace qamtest;

TEST(OptionsEndToEnd, OpenedFromTheToolBarLanguageSwitchedAndBack) {
    QAM_REQUIRE_ROOT();
    for (const char* tool : {"Xvfb", "dbus-run-session", "unshare", "import", "xdotool"}) {
        QAM_REQUIRE_TOOL(tool);
    }
    if (!QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")) ||
        sh(QStringLiteral("/usr/bin/python3 -c 'import pyatspi'")) != 0) {
        if (isCI()) {
            FAIL() << "at-spi2-core and python3-pyatspi are needed in CI";
        }
        GTEST_SKIP() << "at-spi2-core or python3-pyatspi not installed";
    }
    QTemporaryDir work;
    const QString data = work.filePath("data");
    const QString runtime = work.filePath("xdg");
    const QString home = work.filePath("home");
    // The screenshots stay in the build folder for a reviewer's eye.
    const QString shots = binDir() + "/../screenshots";
    for (const QString& folder : {data, runtime, home, shots}) {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const int display = 100 + getpid() % 800;
    const QString script =
        QStringLiteral(
            "Xvfb :%1 -screen 0 1280x800x24 -nolisten tcp >%2/xvfb.log 2>&1 & xvfb=$!; "
            "for i in $(seq 100); do [ -S /tmp/.X11-unix/X%1 ] && break; sleep 0.1; done; "
            "DISPLAY=:%1 /usr/bin/python3 -u %3 --program %4 --log-dir %2 --shots %5; code=$?; "
            "kill $xvfb; exit $code")
            .arg(display)
            .arg(work.path(), sourceDir() + "/tests/ui/options_driver.py", binDir() + "/quorva-audio-manager",
                 shots);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORVA_DATA_DIR", data);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("HOME", home);
    environment.remove("QT_QPA_PLATFORM");
    ChildProcess driver;
    driver.setEnvironment(environment);
    driver.setWorkingDirectory(work.path());
    // unshare: the program searches its adapter at start-up, never on the machine's own network.
    ASSERT_TRUE(driver.start(findTool("unshare"), {"--net", "dbus-run-session", "--", "bash", "-c", script}));
    const auto explain = [&] {
        return (driver.output() + driver.errors() + readText(work.filePath("program.out"))).toStdString();
    };
    EXPECT_EQ(driver.waitForExit(150000), 0) << explain();
    EXPECT_TRUE(driver.output().contains("tool bar in Chinese")) << explain();
    EXPECT_TRUE(driver.output().contains("tool bar in English")) << explain();
    for (const char* name : {"options-general.png", "options-network.png", "options-about.png"}) {
        const QImage shot(shots + "/" + name);
        EXPECT_EQ(shot.size(), QSize(1280, 800)) << name;
    }
    // The last choice is what the next start uses.
    QSettings conf(data + "/conf.ini", QSettings::IniFormat);
    EXPECT_EQ(conf.value("language").toString(), "English");
}
