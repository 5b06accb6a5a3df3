// Starts with raised privileges: the variables and the option through which Qt would load code from a
// folder the caller names are removed (others are kept), and only when the kernel marked the start as
// privileged. End to end: a copy of the window and of quorvactl with cap_net_raw, started as another
// user with a plug-in folder holding a marker plug-in, never load it; without the capability they do.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <vector>

#include "TestSupport.h"
#include "platform/SecureStart.h"

using namespace qamtest;

namespace {

// The arguments left after removing, from a fresh argv.
QStringList argumentsLeft(const QStringList& given, QStringList* removed) {
    std::vector<QByteArray> storage;
    for (const QString& argument : given) {
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(given.size());
    *removed = SecureStart::removeCodeLoadingArguments(&argc, argv.data());
    QStringList left;
    for (int i = 0; i < argc; ++i) {
        left << QString::fromLocal8Bit(argv[i]);
    }
    EXPECT_EQ(argv[argc], nullptr);
    return left;
}

}  // namespace

TEST(SecureStart, CodeLoadingSettingsAreRemovedAndOthersKept) {
    const QList<QByteArray> loading = {"QT_PLUGIN_PATH",      "QT_QPA_PLATFORM_PLUGIN_PATH",
                                       "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SCANNER",
                                       "GST_REGISTRY_1_0",    "GTK_MODULES",
                                       "LIBGL_DRIVERS_PATH",  "ALSA_CONFIG_PATH"};
    const QList<QByteArray> harmless = {"QT_QPA_PLATFORM", "QT_STYLE_OVERRIDE", "QT_QPA_PLATFORMTHEME",
                                        "QT_IM_MODULE",    "QT_ACCESSIBILITY",  "QUORVA_DATA_DIR",
                                        "GST_DEBUG"};
    std::vector<std::pair<QByteArray, QByteArray>> before;
    for (const QByteArray& name : loading + harmless) {
        before.emplace_back(name, qgetenv(name.constData()));
        qputenv(name.constData(), "/tmp/somewhere");
    }

    // A test run is no privileged start: nothing is dropped.
    EXPECT_FALSE(SecureStart::isElevated());
    EXPECT_TRUE(SecureStart::dropCodeLoadingVariables().isEmpty());
    EXPECT_TRUE(qEnvironmentVariableIsSet("QT_PLUGIN_PATH"));

    const QStringList removed = SecureStart::removeCodeLoadingVariables();
    for (const QByteArray& name : loading) {
        EXPECT_TRUE(removed.contains(QString::fromLatin1(name))) << name.constData();
        EXPECT_FALSE(qEnvironmentVariableIsSet(name.constData())) << name.constData();
        EXPECT_TRUE(SecureStart::droppedSettings().contains(QString::fromLatin1(name))) << name.constData();
    }
    for (const QByteArray& name : harmless) {
        EXPECT_FALSE(removed.contains(QString::fromLatin1(name))) << name.constData();
        EXPECT_EQ(qgetenv(name.constData()), "/tmp/somewhere") << name.constData();
    }
    for (const auto& [name, value] : before) {
        value.isNull() ? qunsetenv(name.constData()) : qputenv(name.constData(), value);
    }

    struct Case {
        QStringList given;
        QStringList left;
        bool removed;
    };
    const Case cases[] = {
        {{"prog", "-platformpluginpath", "/tmp/p", "-style", "fusion"}, {"prog", "-style", "fusion"}, true},
        {{"prog", "--platformpluginpath", "/tmp/p"}, {"prog"}, true},
        {{"prog", "-platformpluginpath=/tmp/p", "next"}, {"prog", "next"}, true},
        {{"prog", "-platformpluginpath"}, {"prog"}, true},
        {{"prog", "-platformpluginpaths", "x", "-platform", "offscreen"},
         {"prog", "-platformpluginpaths", "x", "-platform", "offscreen"},
         false},
    };
    for (const Case& c : cases) {
        QStringList removedArguments;
        EXPECT_EQ(argumentsLeft(c.given, &removedArguments), c.left) << c.given.join(' ').toStdString();
        EXPECT_EQ(removedArguments.isEmpty(), !c.removed) << c.given.join(' ').toStdString();
    }
}

// Copies of the programs in a folder another user can reach, a marker plug-in in three folders (one
// for each way of naming one), and a network namespace to start them in.
class SecureStartProcess : public ::testing::Test {
protected:
    static constexpr int kNobody = 65534;

    void SetUp() override {
        QAM_REQUIRE_ROOT();
        QAM_REQUIRE_TOOL("setcap");
        QAM_REQUIRE_TOOL("setpriv");
        ASSERT_TRUE(m_net.ok());
        ASSERT_TRUE(m_dir.isValid());
        const QString bin = path("bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        for (const char* program : {"quorva-audio-manager", "quorvactl"}) {
            ASSERT_TRUE(QFile::copy(binDir() + '/' + program, bin + '/' + program)) << program;
        }
        const QString plugin = QStringLiteral(QUORVA_MARKER_PLUGIN);
        for (const QString& folder : {path("plugins/platforms"), path("platform"), path("argument")}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QFile::copy(plugin, folder + '/' + QFileInfo(plugin).fileName()));
        }
        // Everything readable by the other user; what it writes, its own.
        ASSERT_EQ(sh(QStringLiteral("chmod -R a+rX '%1'").arg(m_dir.path())), 0);
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    void grantCapture(const QString& program) {
        QString output;
        ASSERT_EQ(sh(QStringLiteral("setcap cap_net_raw=ep '%1'").arg(path("bin/" + program)), &output), 0)
            << output.toStdString();
    }

    // A folder of the other user's own.
    QString ownFolder(const QString& name) {
        const QString folder = path(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(sh(QStringLiteral("chown %1:%1 '%2' && chmod 700 '%2'").arg(kNobody).arg(folder)), 0);
        return folder;
    }

    // Starts program as the other user in the namespace, with only the environment given.
    void startAsNobody(ChildProcess& process, const QString& program, const QStringList& environment,
                       const QStringList& arguments) {
        QStringList all{QStringLiteral("--reuid=%1").arg(kNobody),
                        QStringLiteral("--regid=%1").arg(kNobody),
                        QStringLiteral("--clear-groups"),
                        QStringLiteral("--"),
                        QStringLiteral("env"),
                        QStringLiteral("-i")};
        all << environment << path("bin/" + program) << arguments;
        ASSERT_TRUE(process.start(findTool("setpriv"), all, m_net.name()));
    }

    static QString newestLog(const QString& dataFolder) {
        const QFileInfoList logs =
            QDir(dataFolder + QStringLiteral("/log")).entryInfoList({"*.log"}, QDir::Files, QDir::Time);
        return logs.isEmpty() ? QString() : readText(logs.first().filePath());
    }

    QTemporaryDir m_dir;
    LoopbackNamespace m_net;
};

TEST_F(SecureStartProcess, WithTheCapturePermissionPluginFoldersOfTheCallerAreIgnored) {
    struct Case {
        const char* name;      // as the log names it
        const char* variable;  // set to the folder; none: the folder is given as an argument
        const char* folder;
    };
    const Case cases[] = {
        {"QT_PLUGIN_PATH", "QT_PLUGIN_PATH", "plugins"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "platform"},
        {"-platformpluginpath", nullptr, "argument"},
    };
    const auto run = [&](const Case& c, bool capability) {
        const QString tag =
            QStringLiteral("%1-%2").arg(QString::fromLatin1(c.folder), capability ? "cap" : "plain");
        const QString data = ownFolder("data-" + tag);
        const QString markers = ownFolder("markers-" + tag);
        QStringList environment{
            "QT_QPA_PLATFORM=quorvamarker;offscreen",     "QUORVA_DATA_DIR=" + data,
            "XDG_RUNTIME_DIR=" + ownFolder("run-" + tag), "HOME=" + ownFolder("home-" + tag),
            "QUORVA_TEST_MARKER_DIR=" + markers,          "PATH=/usr/bin:/bin"};
        QStringList arguments;
        if (c.variable) {
            environment << QStringLiteral("%1=%2").arg(QString::fromLatin1(c.variable), path(c.folder));
        } else {
            arguments << QStringLiteral("-platformpluginpath") << path(c.folder);
        }
        ChildProcess window;
        startAsNobody(window, QStringLiteral("quorva-audio-manager"), environment, arguments);
        const QString marker = markers + QStringLiteral("/loaded");
        if (capability) {
            // Up and running without the plug-in, and the log says what was ignored.
            EXPECT_TRUE(waitUntil([&] { return newestLog(data).contains("main window shown"); }, 60000))
                << newestLog(data).toStdString() << window.errors().toStdString();
            EXPECT_FALSE(QFile::exists(marker)) << readText(marker).toStdString();
            const QString log = newestLog(data);
            EXPECT_TRUE(log.contains("started with raised privileges")) << log.toStdString();
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.name))) << log.toStdString();
            EXPECT_EQ(window.terminate(20000), 0);
        } else {
            // The same start without the capability loads it (it then asks for the permission).
            EXPECT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 60000))
                << window.errors().toStdString();
            EXPECT_TRUE(readText(marker).startsWith(path(c.folder))) << readText(marker).toStdString();
            EXPECT_TRUE(waitUntil([&] { return newestLog(data).contains("starting"); }, 20000));
            EXPECT_FALSE(newestLog(data).contains("raised privileges")) << newestLog(data).toStdString();
            window.terminate(5000);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " without the capability");
        run(c, false);
    }
    grantCapture(QStringLiteral("quorva-audio-manager"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with the capability");
        run(c, true);
    }
}

TEST_F(SecureStartProcess, QuorvactlSaysWhatItIgnores) {
    const QStringList environment{"QT_PLUGIN_PATH=" + path("plugins"), "GST_PLUGIN_PATH=" + path("plugins"),
                                  "QUORVA_DATA_DIR=" + ownFolder("data"), "HOME=" + ownFolder("home"),
                                  "PATH=/usr/bin:/bin"};
    for (bool capability : {false, true}) {
        SCOPED_TRACE(capability ? "with the capability" : "without it");
        if (capability) {
            grantCapture(QStringLiteral("quorvactl"));
        }
        ChildProcess quorvactl;
        startAsNobody(quorvactl, QStringLiteral("quorvactl"), environment, {QStringLiteral("version")});
        EXPECT_EQ(quorvactl.waitForExit(30000), 0) << quorvactl.errors().toStdString();
        EXPECT_FALSE(quorvactl.output().isEmpty());
        EXPECT_EQ(quorvactl.errors().contains("ignoring GST_PLUGIN_PATH, QT_PLUGIN_PATH") ||
                      quorvactl.errors().contains("ignoring QT_PLUGIN_PATH, GST_PLUGIN_PATH"),
                  capability)
            << quorvactl.errors().toStdString();
    }
}
