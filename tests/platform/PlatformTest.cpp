#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <thread>

#include "TestSupport.h"
#include "platform/Autostart.h"
#include "platform/CapturePermission.h"
#include "platform/SingleInstance.h"

namespace {

// Points the per-user configuration folder at a temporary one for the test.
class AutostartFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_previous); }
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

}  // namespace

TEST_F(AutostartFixture, EnableWritesEntryDisableRemovesIt) {
    const QString path = Autostart::entryPath();
    EXPECT_TRUE(path.startsWith(m_dir.path() + "/autostart/"));
    EXPECT_FALSE(Autostart::isRegistered());

    EXPECT_TRUE(Autostart::setRunAtStartup(true, "/opt/quorva/quorva-audio-manager"));
    ASSERT_TRUE(QFileInfo::exists(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nName=Quorva Audio Manager\n"));
    EXPECT_EQ(Autostart::registeredCommand(), "\"/opt/quorva/quorva-audio-manager\"");

    EXPECT_TRUE(Autostart::setRunAtStartup(false));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(Autostart::setRunAtStartup(false));  // nothing to remove: still fine
}

TEST_F(AutostartFixture, EntryIsRewrittenOnlyWhenTheProgramChanged) {
    Autostart::setRunAtStartup(true, "/opt/a/quorva-audio-manager");
    const QString path = Autostart::entryPath();
    // Mark the file: an unchanged program must leave it untouched.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("X-Marker=kept\n");
    }
    Autostart::setRunAtStartup(true, "/opt/a/quorva-audio-manager");
    QFile same(path);
    ASSERT_TRUE(same.open(QIODevice::ReadOnly));
    EXPECT_TRUE(same.readAll().contains("X-Marker=kept"));
    same.close();

    Autostart::setRunAtStartup(true, "/opt/b with space/quorva-audio-manager");
    QFile moved(path);
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    const QByteArray text = moved.readAll();
    EXPECT_FALSE(text.contains("X-Marker"));
    EXPECT_EQ(Autostart::registeredCommand(), "\"/opt/b with space/quorva-audio-manager\"");
}

TEST_F(AutostartFixture, ExecLineQuotesEveryCharacterALauncherWouldInterpret) {
    struct Case {
        const char* program;
        const char* exec;  // as it stands in the file
    } cases[] = {
        {"/opt/b with space/qam", R"("/opt/b with space/qam")"},
        {"/opt/50%/qam", R"("/opt/50%%/qam")"},    // field codes start with %
        {"/opt/a\"b/qam", R"("/opt/a\\"b/qam")"},  // \" inside quotes, the \ escaped again
        {"/opt/$HOME/qam", R"("/opt/\\$HOME/qam")"},
        {"/opt/`id`/qam", R"("/opt/\\`id\\`/qam")"},
        {"/opt/back\\slash/qam", R"("/opt/back\\\\slash/qam")"},
    };
    for (const Case& c : cases) {
        Autostart::setRunAtStartup(true, c.program);
        EXPECT_EQ(Autostart::registeredCommand(), QString::fromUtf8(c.exec)) << c.program;
    }
}

TEST(SingleInstance, SecondStartAsksTheRunningOneToShowItsWindow) {
    QTemporaryDir runtime;
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    ::chmod(runtime.path().toLocal8Bit().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    {
        SingleInstance first("Quorva Test Activation");
        ASSERT_TRUE(first.tryAcquire());
        SingleInstance second("Quorva Test Activation");
        EXPECT_FALSE(second.requestActivation(200));  // nobody listens yet: refused, not hung
        ASSERT_TRUE(first.listenForActivation());
        int requests = 0;
        QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++requests; });
        // The request is sent from another thread, as another process would, while this one serves it.
        bool delivered = false;
        std::thread client([&] { delivered = second.requestActivation(5000); });
        EXPECT_TRUE(qamtest::waitUntil([&] { return requests == 1; }, 10000));
        client.join();
        EXPECT_TRUE(delivered);
        EXPECT_FALSE(second.tryAcquire());
    }
    // A socket left behind by a holder that died is replaced by the next holder.
    ASSERT_TRUE(qamtest::writeFile(runtime.filePath("Quorva Test Activation.socket"), "stale"));
    SingleInstance next("Quorva Test Activation");
    ASSERT_TRUE(next.tryAcquire());
    EXPECT_TRUE(next.listenForActivation());
    qputenv("XDG_RUNTIME_DIR", previous);
}

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstReleases) {
    QTemporaryDir runtime;
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    ::chmod(runtime.path().toLocal8Bit().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    {
        SingleInstance first("Quorva Test Instance");
        ASSERT_TRUE(first.tryAcquire());
        EXPECT_TRUE(first.lockFilePath().startsWith(runtime.path()));
        SingleInstance second("Quorva Test Instance");
        EXPECT_FALSE(second.tryAcquire());
    }
    SingleInstance third("Quorva Test Instance");
    EXPECT_TRUE(third.tryAcquire());
    qputenv("XDG_RUNTIME_DIR", previous);
}

TEST(CapturePermission, FollowsTheRawSocketCapability) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("capsh");
    EXPECT_TRUE(CapturePermission::canCapture());
    // The same check in a process whose bounding set lacks CAP_NET_RAW.
    const QString probe = QStringLiteral(QUORVA_CAPTURE_PROBE);
    QString output;
    const int withCapability = qamtest::sh(QString("\"%1\"").arg(probe), &output);
    EXPECT_EQ(withCapability, 0) << output.toStdString();
    const int without = qamtest::sh(QString("capsh --drop=cap_net_raw -- -c '\"%1\"'").arg(probe), &output);
    EXPECT_EQ(without, 1) << output.toStdString();
}

TEST(CapturePermission, GrantCommandNamesTheProgram) {
    EXPECT_EQ(CapturePermission::grantCommand("/usr/bin/quorva-audio-manager"),
              "setcap cap_net_raw=ep \"/usr/bin/quorva-audio-manager\"");
}
