#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "core/RDConfigure.h"
#include "core/RDPaths.h"

namespace {

// Each test on a fresh "conf.ini" in a folder of its own, opened as RDConfigure(path()).
class ConfigureFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path() const { return m_dir.filePath("conf.ini"); }
    void writeFile(const QByteArray& text) {
        QFile file(m_dir.filePath("conf.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(ConfigureFixture, FirstStartWritesLanguageAndAutostartDefaultsOnly) {
    {
        RDConfigure configure(path());
        configure.initDefaults();
    }
    ASSERT_TRUE(QFile::exists(m_dir.filePath("conf.ini")));
    QSettings file(m_dir.filePath("conf.ini"), QSettings::IniFormat);
    EXPECT_EQ(file.value("language").toString(), "English");
    EXPECT_EQ(file.value("run start up").toString(), "false");
    EXPECT_FALSE(file.contains("network"));
    EXPECT_FALSE(file.contains("sip port"));
}

TEST_F(ConfigureFixture, AbsentKeysReadAsDefaults) {
    RDConfigure configure(path());
    EXPECT_EQ(configure.language(), "");
    EXPECT_EQ(configure.network(), "");
    EXPECT_FALSE(configure.runAtStartup());
    EXPECT_EQ(configure.localSipPort(), 5060);
}

TEST_F(ConfigureFixture, DefaultsDoNotOverwriteStoredValues) {
    writeFile("[General]\nlanguage=Chinese\nrun%20start%20up=true\n");
    RDConfigure configure(path());
    configure.initDefaults();
    EXPECT_EQ(configure.language(), "Chinese");
    EXPECT_TRUE(configure.runAtStartup());
}

TEST_F(ConfigureFixture, SipPortThatIsNotANumberReadsAsDefault) {
    struct Case {
        const char* stored;
        int expected;
    } cases[] = {{"5070", 5070}, {"abc", 5060}, {"", 5060}, {"12x", 5060}, {"0", 0}};
    for (const Case& c : cases) {
        writeFile(QByteArray("[General]\nsip%20port=") + c.stored + "\n");
        RDConfigure configure(path());
        EXPECT_EQ(configure.localSipPort(), c.expected) << c.stored;
    }
}

TEST_F(ConfigureFixture, ValueWrittenByOneInstanceIsSeenByTheNext) {
    {
        RDConfigure writer(path());
        writer.storeNetwork("veth0");
        writer.storeLocalSipPort(5090);
        writer.storeRunAtStartup(true);
        writer.storeLanguage("Chinese");
    }
    RDConfigure reader(path());
    EXPECT_EQ(reader.network(), "veth0");
    EXPECT_EQ(reader.localSipPort(), 5090);
    EXPECT_TRUE(reader.runAtStartup());
    EXPECT_EQ(reader.language(), "Chinese");
}

TEST_F(ConfigureFixture, UnreadableFileReadsAsAllKeysAbsent) {
    // A folder where the file should be: it cannot be read or written, and nothing is lost.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("conf.ini"));
    RDConfigure configure(path());
    configure.initDefaults();
    EXPECT_EQ(configure.localSipPort(), 5060);
    EXPECT_TRUE(QFileInfo(m_dir.filePath("conf.ini")).isDir());
}

TEST(ConfigureLocation, FollowsTheDataFolderRule) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString writable = root.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(writable));
    // A folder below a regular file can neither be created nor written: an installed program's folder.
    ASSERT_TRUE(QFile(root.filePath("file")).open(QIODevice::WriteOnly));
    const QString readOnly = root.filePath("file/bin");
    const QString perUser = root.filePath("config/Quorva");
    struct Case {
        QString overridden, besideExecutable, expected;
    } cases[] = {
        {"", writable, writable + "/conf.ini"},
        {"", readOnly, perUser + "/conf.ini"},
        {root.filePath("data"), writable, root.filePath("data") + "/conf.ini"},
        {root.filePath("data"), readOnly, root.filePath("data") + "/conf.ini"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RDPaths::chooseConfigurationFile(c.overridden, c.besideExecutable, perUser), c.expected)
            << c.overridden.toStdString() << " " << c.besideExecutable.toStdString();
    }
}

TEST(ConfigureLocation, WorkingDirectoryFileIsTakenOverOnceAndNeverOverwritesNewerSettings) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString legacy = root.filePath("work/conf.ini");
    const QString target = root.filePath("config/Quorva/conf.ini");
    ASSERT_TRUE(QDir().mkpath(root.filePath("work")));
    {
        QSettings old(legacy, QSettings::IniFormat);
        old.setValue("network", "eth1");
        old.setValue("sip port", 5070);
    }
    // No file at the new place: the old settings are carried over, folders created on the way.
    ASSERT_TRUE(RDPaths::migrateConfiguration(legacy, target));
    {
        RDConfigure configure(target);
        EXPECT_EQ(configure.network(), "eth1");
        EXPECT_EQ(configure.localSipPort(), 5070);
        configure.storeNetwork("eth2");
    }
    // Once the new file exists, the old one is never read again and stays as it was.
    EXPECT_FALSE(RDPaths::migrateConfiguration(legacy, target));
    EXPECT_EQ(RDConfigure(target).network(), "eth2");
    EXPECT_EQ(RDConfigure(legacy).network(), "eth1");
    // Nothing to take over: a missing file, a folder in its place, the target itself.
    EXPECT_FALSE(RDPaths::migrateConfiguration(root.filePath("none/conf.ini"), root.filePath("t1/conf.ini")));
    ASSERT_TRUE(QDir().mkpath(root.filePath("dir/conf.ini")));
    EXPECT_FALSE(RDPaths::migrateConfiguration(root.filePath("dir/conf.ini"), root.filePath("t2/conf.ini")));
    EXPECT_FALSE(QFile::exists(root.filePath("t2/conf.ini")));
    EXPECT_FALSE(RDPaths::migrateConfiguration(target, target));
}

// A value QSettings would decode as a serialized Qt type (its length fields can ask for gigabytes)
// is never one this program wrote: it is left out before the file is read, however it is spelled,
// the other settings are read, and the file as it was is kept as "conf.ini.damaged".
TEST_F(ConfigureFixture, SerializedValuesAreLeftOutAndTheFileKept) {
    const struct {
        const char* name;
        QByteArray line;
    } cases[] = {
        {"variant with a huge string", R"(evil=@Variant(\0\0\0\n\xff\xff\xff\xf0))"},
        {"date and time", R"(evil=@DateTime(\0\0\0\x10\0\xff\xff\xff\xff))"},
        {"split by quotes", R"(evil="@Var"iant(\0\0\0\n\xff\xff\xff\xf0))"},
        {"continued on the next line", "evil=@Vari\\\nant(\\0\\0\\0\\n\\xff\\xff\\xff\\xf0)"},
        // As the fuzzer wrote it: raw NUL bytes after the type, no escape a text search would see.
        {"continued after a lone carriage return", QByteArray("evil=@V\\\rariant(\\") + QByteArray(4, '\0') + "1)"},
        {"letters as octal escapes", R"(evil=@\126ariant(\0\0\0\n\377\377\377\360))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray original = "[General]\nlanguage=Chinese\n" + c.line + "\nsip%20port=5070\n";
        writeFile(original);
        QFile::remove(path() + ".damaged");
        {
            RDConfigure configure(path());
            configure.initDefaults();
            EXPECT_EQ(configure.language(), "Chinese");
            EXPECT_EQ(configure.localSipPort(), 5070);
        }
        QFile stored(path());
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        const QByteArray now = stored.readAll();
        EXPECT_FALSE(now.contains("evil")) << now.constData();
        EXPECT_TRUE(now.contains("language=Chinese")) << now.constData();
        QFile kept(path() + ".damaged");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), original);
    }
}

// Plain values, also with escaped backslashes (an adapter name on Windows), are read and the file is
// left as it is.
TEST_F(ConfigureFixture, PlainValuesAreLeftAsTheyAre) {
    const QByteArray original =
        R"([General]
language=English
network=\\Device\\NPF_{0A1B}
run%20start%20up=false
sip%20port=5070
)";
    writeFile(original);
    {
        RDConfigure configure(path());
        EXPECT_EQ(configure.network(), R"(\Device\NPF_{0A1B})");
        EXPECT_EQ(configure.localSipPort(), 5070);
    }
    QFile stored(path());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), original);
    EXPECT_FALSE(QFile::exists(path() + ".damaged"));
}
