#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "RDConfigure.h"

namespace {

// Runs each test in a fresh working directory, since the file is "./conf.ini".
class ConfigureFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    }
    void TearDown() override { QDir::setCurrent(m_previous); }
    void writeFile(const QByteArray& text) {
        QFile file(m_dir.filePath("conf.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QTemporaryDir m_dir;
    QString m_previous;
};

}  // namespace

TEST_F(ConfigureFixture, FirstStartWritesLanguageAndAutostartDefaultsOnly) {
    {
        RDConfigure configure;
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
    RDConfigure configure;
    EXPECT_EQ(configure.language(), "");
    EXPECT_EQ(configure.network(), "");
    EXPECT_FALSE(configure.runAtStartup());
    EXPECT_EQ(configure.localSipPort(), 5060);
}

TEST_F(ConfigureFixture, DefaultsDoNotOverwriteStoredValues) {
    writeFile("[General]\nlanguage=Chinese\nrun%20start%20up=true\n");
    RDConfigure configure;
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
        RDConfigure configure;
        EXPECT_EQ(configure.localSipPort(), c.expected) << c.stored;
    }
}

TEST_F(ConfigureFixture, ValueWrittenByOneInstanceIsSeenByTheNext) {
    {
        RDConfigure writer;
        writer.storeNetwork("veth0");
        writer.storeLocalSipPort(5090);
        writer.storeRunAtStartup(true);
        writer.storeLanguage("Chinese");
    }
    RDConfigure reader;
    EXPECT_EQ(reader.network(), "veth0");
    EXPECT_EQ(reader.localSipPort(), 5090);
    EXPECT_TRUE(reader.runAtStartup());
    EXPECT_EQ(reader.language(), "Chinese");
}

TEST_F(ConfigureFixture, UnreadableFileReadsAsAllKeysAbsent) {
    // A folder where the file should be: it cannot be read or written, and nothing is lost.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("conf.ini"));
    RDConfigure configure;
    configure.initDefaults();
    EXPECT_EQ(configure.localSipPort(), 5060);
    EXPECT_TRUE(QFileInfo(m_dir.filePath("conf.ini")).isDir());
}

TEST_F(ConfigureFixture, OtherWorkingDirectoryUsesItsOwnFile) {
    {
        RDConfigure configure;
        configure.storeLanguage("Chinese");
    }
    QTemporaryDir other;
    ASSERT_TRUE(QDir::setCurrent(other.path()));
    RDConfigure configure;
    EXPECT_EQ(configure.language(), "");
    configure.initDefaults();
    EXPECT_EQ(configure.language(), "English");
}
