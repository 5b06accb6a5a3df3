#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/RDHelper.h"
#include "core/RDPaths.h"

TEST(RDHelper, FormatDuration) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{0, "00:00"},    {59.9, "00:59"},    {60, "01:00"},       {3599.99, "59:59"},
                 {3600, "60:00"}, {3601, "01:00:01"}, {86399, "23:59:59"}, {-5, "00:00"}};
    for (const Case& c : cases) {
        EXPECT_EQ(RDHelper::formatDuration(c.seconds), c.text) << c.seconds;
    }
}

TEST(RDHelper, FileAndBaseName) {
    struct Case {
        const char* path;
        const char* file;
        const char* base;
    } cases[] = {
        {"/music/bell.mp3", "bell.mp3", "bell"},
        {"C:\\sounds\\ding.dong.wav", "ding.dong.wav", "ding.dong"},
        {"noext", "noext", "noext"},
        {"trailing.", "trailing.", "trailing."},
        {"folder/", "", ""},
        {".hidden", ".hidden", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RDHelper::fileName(c.path), c.file) << c.path;
        EXPECT_EQ(RDHelper::baseName(c.path), c.base) << c.path;
    }
}

TEST(RDHelper, HostAddressAndPunctuation) {
    EXPECT_TRUE(RDHelper::isValidHostAddress("239.255.0.1:6000"));
    EXPECT_TRUE(RDHelper::isValidHostAddress("192.168.1.1"));
    EXPECT_FALSE(RDHelper::isValidHostAddress("256.1.1.1:80"));
    EXPECT_FALSE(RDHelper::isValidHostAddress("speaker.local:80"));
    EXPECT_FALSE(RDHelper::isValidHostAddress(""));
    const QString typed = QString::fromUtf8("239。255。0。1：6000");
    EXPECT_EQ(RDHelper::normalisePunctuation(typed), "239.255.0.1:6000");
    EXPECT_TRUE(RDHelper::isValidHostAddress(RDHelper::normalisePunctuation(typed)));
    const uint8_t bytes[4] = {10, 0, 255, 7};
    EXPECT_EQ(RDHelper::formatIpv4(bytes), "10.0.255.7");
}

TEST(RDHelper, MacTextIsLowerCaseWithLeadingZeros) {
    const uint8_t mac[6] = {0x02, 0x51, 0xA0, 0x00, 0x0b, 0xff};
    EXPECT_EQ(RDHelper::formatMac(mac), "02:51:a0:00:0b:ff");
}

// Language files and sounds: the build folder keeps them beside the programs, an installed prefix in
// share/quorva-audio-manager; a folder beside the program wins, so a build never reads an older install.
TEST(RDPaths, ReadOnlyDataFolderRule) {
    struct Case {
        const char* name;
        QStringList folders;  // created below the temporary root
        const char* executable;
        const char* expected;
    };
    const Case cases[] = {
        {"build folder", {"build/bin/language"}, "build/bin", "build/bin"},
        {"installed prefix",
         {"usr/bin", "usr/share/quorva-audio-manager/language"},
         "usr/bin",
         "usr/share/quorva-audio-manager"},
        {"both: beside wins",
         {"usr/bin/language", "usr/share/quorva-audio-manager/language"},
         "usr/bin",
         "usr/bin"},
        {"neither", {"lonely/bin"}, "lonely/bin", "lonely/bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        for (const QString& folder : c.folders) {
            ASSERT_TRUE(QDir().mkpath(dir.filePath(folder)));
        }
        EXPECT_EQ(RDPaths::chooseReadOnlyDataDirectory(dir.filePath(c.executable)), dir.filePath(c.expected));
    }
}

TEST(RDPaths, DataFolderRule) {
    QTemporaryDir dir;
    const QString writable = dir.filePath("app");
    const QString perUser = dir.filePath("user/share");
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unwritable = dir.filePath("file/app");  // below a regular file: never creatable

    EXPECT_EQ(RDPaths::chooseDataDirectory(QString(), writable, perUser), writable);
    EXPECT_EQ(RDPaths::chooseDataDirectory(QString(), unwritable, perUser), perUser);
    EXPECT_TRUE(QFileInfo(perUser).isDir());
    EXPECT_EQ(RDPaths::chooseDataDirectory(dir.filePath("chosen"), writable, perUser),
              dir.filePath("chosen"));
}
