// The application started as a user starts it: a real process, a real working directory and data
// folder, windows offscreen or on a virtual X server.

#include <gtest/gtest.h>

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
    void startApp(qamtest::ChildProcess& process) {
        process.setEnvironment(m_env);
        process.setWorkingDirectory(path("work"));
        ASSERT_TRUE(process.start(app(), {}));
    }
    QString logText() const {
        const QStringList logs = QDir(path("data/log")).entryList({"*.log"}, QDir::Files);
        return logs.isEmpty() ? QString() : qamtest::readText(path("data/log/") + logs.first());
    }
    // Runs a shell script on a virtual X server with this fixture's environment; returns its output.
    int runOnX(const QString& script, QString* output) {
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
        return qamtest::sh(
            QString("timeout 90 xvfb-run -a -s '-screen 0 1024x768x24' bash '%1' 2>&1").arg(file), output,
            120000);
    }
    QTemporaryDir m_root;
    QProcessEnvironment m_env;
};

// Shell function: waits until the visible main window exists (dialogs are far smaller; without a
// window manager the window keeps its 1000 x 700 size instead of being maximised).
const char* kWaitForMainWindow = R"(
wait_main() {
  for i in $(seq 1 200); do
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
    ASSERT_TRUE(qamtest::waitUntil(
        [&] { return QFile::exists(path("work/conf.ini")) && !QDir(path("data/log")).isEmpty(); }, 20000));
    ASSERT_TRUE(qamtest::waitUntil([&] { return QDir(path("data/Database")).exists(); }, 20000));
    qamtest::waitUntil([] { return false; }, 500);  // let the window come up
    process.sendSignal(SIGTERM);
    EXPECT_EQ(process.waitForExit(30000), 0) << process.errors().toStdString();

    QSettings conf(path("work/conf.ini"), QSettings::IniFormat);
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

TEST_F(AppFixture, UnusableFilesAndFoldersDoNotStopTheProgram) {
    // The data folder lies below a regular file, so neither log nor Database can be created;
    // conf.ini is a folder, so it can be neither read nor written.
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

TEST_F(AppFixture, SecondStartWarnsAndExitsWithMinusOne) {
    QAM_REQUIRE_TOOL("xvfb-run");
    QAM_REQUIRE_TOOL("xdotool");
    qamtest::ChildProcess first;
    startApp(first);
    ASSERT_TRUE(qamtest::waitUntil([&] { return !QDir(path("data/log")).isEmpty(); }, 20000));

    QString output;
    const int code = runOnX(R"(
"$APP" & second=$!
xdotool search --sync --name '^Waring$' windowfocus --sync >/dev/null && echo "warning shown"
xdotool key Return
wait $second; echo "second exit=$?"
)",
                            &output);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("warning shown")) << output.toStdString();
    EXPECT_TRUE(output.contains("second exit=255")) << output.toStdString();
    EXPECT_TRUE(first.isRunning());
    first.sendSignal(SIGTERM);
    EXPECT_EQ(first.waitForExit(30000), 0);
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

TEST_F(AppFixture, CapturePromptAcceptedGrantsThePermission) {
    QAM_REQUIRE_ROOT();
    for (const char* tool : {"xvfb-run", "xdotool", "capsh", "getcap", "setcap"}) {
        QAM_REQUIRE_TOOL(tool);
    }
    // A copy of the program, so that the build's own binary keeps no file capabilities.
    const QString copy = path("quorva-audio-manager");
    ASSERT_TRUE(QFile::copy(app(), copy));
    QString output;
    const int code = runOnX(QString(kWaitForMainWindow) + "APP='" + copy + R"('
capsh --drop=cap_net_raw -- -c "exec '$APP'" & app=$!
xdotool search --sync --onlyvisible --name '^Quorva Audio Manager$' windowfocus --sync >/dev/null
xdotool key Return
wait_main && echo "main window shown"
kill -TERM $app; wait $app; echo "app exit=$?"
getcap "$APP"
)",
                            &output);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("main window shown")) << output.toStdString();
    EXPECT_TRUE(output.contains("cap_net_admin,cap_net_raw=eip")) << output.toStdString();
    EXPECT_TRUE(
        QRegularExpression(
            R"(\(main\) pcap .*setcap cap_net_raw,cap_net_admin=eip .*quorva-audio-manager execute 0\n)")
            .match(logText())
            .hasMatch())
        << logText().toStdString();
}
