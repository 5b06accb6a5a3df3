// The application started as a user starts it: a real process, a real working directory and data
// folder, windows offscreen or on a virtual X server.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>

#include "TestSupport.h"

namespace {

// A fresh working directory, data folder, runtime folder and configuration home for one run.
class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        for (const char* folder : {"work", "xdg", "config"}) {
            ASSERT_TRUE(QDir(m_root.path()).mkdir(folder));
        }
        QFile::setPermissions(path("xdg"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
        m_env.insert("QUORVA_DATA_DIR", path("data"));
        m_env.insert("XDG_RUNTIME_DIR", path("xdg"));
        m_env.insert("XDG_CONFIG_HOME", path("config"));
    }
    QString path(const QString& name) const { return m_root.filePath(name); }
    QString app() const { return qamtest::binDir() + "/quorva-audio-manager"; }
    // Starts the program in a network namespace of its own: it searches its adapter at start-up, and
    // that must never reach the machine's real network.
    void startApp(qamtest::ChildProcess& process) {
        QAM_REQUIRE_ROOT();
        QAM_REQUIRE_TOOL("unshare");
        process.setEnvironment(m_env);
        process.setWorkingDirectory(path("work"));
        ASSERT_TRUE(
            process.start(qamtest::findTool("unshare"), {"--net", app()}));  // unshare execs: same PID
    }
    // Every log file of the data folder, oldest first.
    QString allLogs() const {
        QString text;
        for (const QString& name : QDir(path("data/log")).entryList({"*.log"}, QDir::Files, QDir::Name)) {
            text += qamtest::readText(path("data/log/") + name);
        }
        return text;
    }
    QString logText() const {
        const QStringList logs = QDir(path("data/log")).entryList({"*.log"}, QDir::Files);
        return logs.isEmpty() ? QString() : qamtest::readText(path("data/log/") + logs.first());
    }
    // Runs a shell script on a virtual X server with this fixture's environment; returns its output.
    // All of it runs in network namespace netns, or in a new one with only loopback.
    int runOnX(const QString& script, QString* output, const QString& netns = QString()) {
        const QString file = path("script.sh");
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly)) {
            return -1;
        }
        QString exports;
        for (const char* key : {"QUORVA_DATA_DIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
            exports += QString("export %1='%2'\n").arg(QString(key), m_env.value(key));
        }
        out.write(("unset QT_QPA_PLATFORM\ncd '" + path("work") + "'\n" + exports + "APP='" + app() + "'\n" +
                   script)
                      .toUtf8());
        out.close();
        // The X server, the program and its helpers share one network namespace of their own.
        const QString inNamespace =
            netns.isEmpty() ? QStringLiteral("unshare --net") : "ip netns exec " + netns;
        // A display number of this process's own: "xvfb-run -a" races with parallel tests for the same one.
        static int runs = 0;
        const int display = 100 + (getpid() * 7 + runs++) % 800;
        return qamtest::sh(QString("timeout 90 %1 xvfb-run -n %3 -s '-screen 0 1024x768x24' bash '%2' 2>&1")
                               .arg(inNamespace, file)
                               .arg(display),
                           output, 120000);
    }
    QTemporaryDir m_root;
    QProcessEnvironment m_env;
};

// Shell function: waits until the visible main window exists (dialogs are far smaller; without a
// window manager the window keeps its 1000 x 700 size instead of being maximised).
const char* kWaitForMainWindow = R"(
wait_main() {
  for i in $(seq 1 600); do
    for w in $(xdotool search --onlyvisible --name '^Quorva Audio Manager$' 2>/dev/null); do
      if xdotool getwindowgeometry "$w" | grep -Eq 'Geometry: ([6-9][0-9]{2}|[0-9]{4})x'; then return 0; fi
    done
    sleep 0.1
  done
  return 1
}
)";

}  // namespace

TEST_F(AppFixture, FirstStartCreatesConfigurationAndLogAndShutsDownInOrder) {
    qamtest::ChildProcess process;
    startApp(process);
    // The settings live with the data, not in the working directory.
    ASSERT_TRUE(qamtest::waitUntil(
        [&] { return QFile::exists(path("data/conf.ini")) && !QDir(path("data/log")).isEmpty(); }, 20000));
    ASSERT_TRUE(qamtest::waitUntil([&] { return QDir(path("data/Database")).exists(); }, 20000));
    // The log shows the start-up while the program still runs (each line reaches the file at once).
    EXPECT_TRUE(qamtest::waitUntil([&] { return logText().contains("(main) main window shown"); }, 20000))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains("starting"));
    EXPECT_TRUE(process.isRunning());
    process.sendSignal(SIGTERM);
    EXPECT_EQ(process.waitForExit(30000), 0) << process.errors().toStdString();
    EXPECT_FALSE(QFile::exists(path("work/conf.ini")));

    QSettings conf(path("data/conf.ini"), QSettings::IniFormat);
    EXPECT_EQ(conf.value("language").toString(), "English");
    EXPECT_EQ(conf.value("run start up").toString(), "false");

    const QStringList logs = QDir(path("data/log")).entryList({"*.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(QRegularExpression(R"(^\d{14}\.log$)").match(logs.first()).hasMatch())
        << logs.first().toStdString();
    const QStringList lines = logText().split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    const QRegularExpression prefix(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]  [\w.]+:\d+\([\w:~<>]+\) )");
    for (const QString& line : lines) {
        EXPECT_TRUE(prefix.match(line).hasMatch()) << line.toStdString();
    }
    EXPECT_TRUE(lines.first().contains("starting"));
    EXPECT_TRUE(logText().contains("(main) main window shown"));
    EXPECT_TRUE(lines.last().endsWith("(main) exit 0"));
}

TEST_F(AppFixture, SettingsOfTheWorkingDirectoryAreTakenOverAtTheFirstStart) {
    ASSERT_TRUE(qamtest::writeFile(path("work/conf.ini"),
                                   "[General]\nlanguage=English\nnetwork=eth9\nsip%20port=5070\n"));
    qamtest::ChildProcess process;
    startApp(process);
    // "eth9" does not exist in the program's namespace: it says so and falls back, keeping the setting.
    ASSERT_TRUE(qamtest::waitUntil([&] { return logText().contains("main window shown"); }, 20000))
        << process.errors().toStdString();
    process.sendSignal(SIGTERM);
    EXPECT_EQ(process.waitForExit(30000), 0);
    QSettings conf(path("data/conf.ini"), QSettings::IniFormat);
    EXPECT_EQ(conf.value("network").toString(), "eth9");
    EXPECT_EQ(conf.value("sip port").toInt(), 5070);
    EXPECT_EQ(conf.value("run start up").toString(), "false");  // the defaults are added to it
    EXPECT_TRUE(QFile::exists(path("work/conf.ini")));          // the old file is left as it was
}

TEST_F(AppFixture, UnusableFilesAndFoldersDoNotStopTheProgram) {
    // The data folder lies below a regular file, so neither log, Database nor conf.ini can be
    // created there; the old place of conf.ini holds a folder, which cannot be taken over.
    QFile blocker(path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_env.insert("QUORVA_DATA_DIR", path("blocker/data"));
    ASSERT_TRUE(QDir(path("work")).mkdir("conf.ini"));

    qamtest::ChildProcess process;
    startApp(process);
    // Without a log file the lines go to the debug output (standard error).
    ASSERT_TRUE(qamtest::waitUntil([&] { return process.errors().contains("main window shown"); }, 20000))
        << process.errors().toStdString();
    process.sendSignal(SIGTERM);
    EXPECT_EQ(process.waitForExit(30000), 0);
    EXPECT_TRUE(process.errors().contains("(main) exit 0"));
    EXPECT_TRUE(QFileInfo(path("work/conf.ini")).isDir());
}

TEST_F(AppFixture, SecondStartWarnsExitsWithMinusOneAndBringsTheFirstToTheFront) {
    QAM_REQUIRE_ROOT();
    for (const char* tool : {"unshare", "xvfb-run", "xdotool"}) {
        QAM_REQUIRE_TOOL(tool);
    }
    QString output;
    const int code = runOnX(QString(kWaitForMainWindow) + R"SH(
"$APP" & first=$!
wait_main && echo "first window shown"
"$APP" & second=$!
xdotool search --sync --name '^Waring$' windowfocus --sync >/dev/null && echo "warning shown"
xdotool key Return
wait $second; echo "second exit=$?"
kill -0 $first && echo "first still running"
kill -TERM $first; wait $first; echo "first exit=$?"
)SH",
                            &output);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("first window shown")) << output.toStdString();
    EXPECT_TRUE(output.contains("warning shown")) << output.toStdString();
    EXPECT_TRUE(output.contains("second exit=255")) << output.toStdString();
    EXPECT_TRUE(output.contains("first still running")) << output.toStdString();
    EXPECT_TRUE(output.contains("first exit=0")) << output.toStdString();
    // The second start reached the first, which showed its window.
    EXPECT_TRUE(logText().contains("(main) another start asked for the window")) << logText().toStdString();
}

TEST_F(AppFixture, CapturePromptDeclinedStillOpensTheWindow) {
    QAM_REQUIRE_ROOT();
    for (const char* tool : {"xvfb-run", "xdotool", "capsh"}) {
        QAM_REQUIRE_TOOL(tool);
    }
    QString output;
    const int code = runOnX(QString(kWaitForMainWindow) + R"(
capsh --drop=cap_net_raw -- -c "exec '$APP'" & app=$!
xdotool search --sync --onlyvisible --name '^Quorva Audio Manager$' windowfocus --sync >/dev/null && echo "prompt shown"
xdotool key Escape
wait_main && echo "main window shown"
kill -TERM $app; wait $app; echo "app exit=$?"
)",
                            &output);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("prompt shown")) << output.toStdString();
    EXPECT_TRUE(output.contains("main window shown")) << output.toStdString();
    EXPECT_TRUE(output.contains("app exit=0")) << output.toStdString();
    EXPECT_FALSE(logText().contains("execute"));
}

TEST_F(AppFixture, CapturePromptAcceptedGrantsThePermissionAndTheRestartFindsDevices) {
    QAM_REQUIRE_ROOT();
    for (const char* tool : {"xvfb-run", "xdotool", "setpriv", "getcap", "setcap", "ip"}) {
        QAM_REQUIRE_TOOL(tool);
    }
    qamtest::NetNamespacePair net;
    ASSERT_TRUE(net.ok()) << net.error().toStdString();
    qamtest::ChildProcess devices;
    ASSERT_TRUE(devices.start(qamtest::binDir() + "/quorva-devsim",
                              {"--interface", net.devIf(), "--count", "2"}, net.dev()));
    ASSERT_TRUE(devices.waitForLine("ready", 20000)) << devices.errors().toStdString();
    // A copy of the program, so that the build's own binary keeps no file capabilities.
    const QString copy = path("quorva-audio-manager");
    ASSERT_TRUE(QFile::copy(app(), copy));
    // Root that is not all-powerful: no raw sockets, only the right to set file capabilities, and no
    // capabilities regained by starting a program ("noroot"), as for an ordinary user. After the grant
    // only the file capability of the program can give it raw sockets.
    QString output;
    const int code = runOnX(QString(kWaitForMainWindow) + "APP='" + copy + R"SH('
setpriv --securebits +noroot,+noroot_locked --inh-caps -all,+setfcap --ambient-caps -all,+setfcap -- "$APP" & app=$!
xdotool search --sync --onlyvisible --name '^Quorva Audio Manager$' windowfocus --sync >/dev/null && echo "prompt shown"
xdotool key Return
wait_main && echo "main window shown"
for i in $(seq 1 600); do cat "$QUORVA_DATA_DIR"/log/*.log | grep -Eq "[1-9][0-9]* devices listed" && break; sleep 0.1; done
kill -TERM $app; wait $app; echo "app exit=$?"
getcap "$APP"
)SH",
                            &output, net.host());
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("prompt shown")) << output.toStdString();
    EXPECT_TRUE(output.contains("main window shown")) << output.toStdString();
    EXPECT_TRUE(output.contains("app exit=0")) << output.toStdString();
    EXPECT_TRUE(output.contains("cap_net_raw=ep")) << output.toStdString();
    const QString logs = allLogs();
    EXPECT_TRUE(
        QRegularExpression(R"(\(main\) pcap .*setcap cap_net_raw=ep .*quorva-audio-manager execute 0\n)")
            .match(logs)
            .hasMatch())
        << logs.toStdString();
    // The first run restarted itself; the second found the simulated devices without being asked to.
    EXPECT_TRUE(logs.contains("(main) restarting to take up the capture permission")) << logs.toStdString();
    EXPECT_TRUE(logs.contains("2 devices listed")) << logs.toStdString();
    EXPECT_EQ(QDir(path("data/log")).entryList({"*.log"}, QDir::Files).size(), 2);  // one per run, none lost
}
