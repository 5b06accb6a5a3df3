// Files the web interface serves or takes: the pages' folder (nothing outside it, symbolic links
// included), media names and the FFmpeg check of uploads, and the log's tail.

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "WebTestAudio.h"
#include "web/WebLogTail.h"
#include "web/WebMediaFiles.h"
#include "web/WebStaticFiles.h"

using namespace qamtest;

namespace {

class WebStaticFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath("web");
        ASSERT_TRUE(QDir().mkpath(root + "/pages"));
        ASSERT_TRUE(writeFile(root + "/index.html", "<!doctype html>"));
        ASSERT_TRUE(writeFile(root + "/app.js", "export {}"));
        ASSERT_TRUE(writeFile(root + "/pages/zones.js", "export {}"));
        ASSERT_TRUE(writeFile(root + "/.secret.js", "hidden"));
        ASSERT_TRUE(writeFile(root + "/notes.txt~", "backup"));
        ASSERT_TRUE(writeFile(dir.filePath("outside.js"), "outside"));
        ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("outside.js")).constData(),
                            QFile::encodeName(root + "/escape.js").constData()),
                  0);
        ASSERT_EQ(::symlink("/etc", QFile::encodeName(root + "/etc").constData()), 0);
        ASSERT_EQ(::symlink("app.js", QFile::encodeName(root + "/alias.js").constData()), 0);
    }
    QTemporaryDir dir;
    QString root;
};

TEST_F(WebStaticFilesTest, ServesOnlyKnownFilesInsideTheFolder) {
    const struct {
        const char* path;
        const char* file;  // relative to root; nullptr: nothing served
        const char* type;
    } cases[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/app.js", "app.js", "text/javascript; charset=utf-8"},
        {"/pages/zones.js", "pages/zones.js", "text/javascript; charset=utf-8"},
        {"/alias.js", "app.js", "text/javascript; charset=utf-8"},  // a link that stays inside
        {"/escape.js", nullptr, nullptr},                           // a link out of the folder
        {"/etc/passwd", nullptr, nullptr},                          // a folder link out
        {"/.secret.js", nullptr, nullptr},
        {"/notes.txt~", nullptr, nullptr},
        {"/missing.js", nullptr, nullptr},
        {"/pages", nullptr, nullptr},
        {"/pages/", nullptr, nullptr},
        {"/pages/../app.js", nullptr, nullptr},
        {"/pages/%2e%2e/app.js", nullptr, nullptr},
        {"/app.js/", nullptr, nullptr},
    };
    for (const auto& entry : cases) {
        const WebStaticFiles::Found found = WebStaticFiles::resolve(root, entry.path);
        if (entry.file) {
            EXPECT_EQ(found.file, QFileInfo(root + "/" + entry.file).canonicalFilePath()) << entry.path;
            EXPECT_EQ(found.contentType, entry.type) << entry.path;
        } else {
            EXPECT_TRUE(found.file.isEmpty()) << entry.path << " gave " << qPrintable(found.file);
        }
    }
    EXPECT_TRUE(WebStaticFiles::resolve(dir.filePath("missing-root"), "/").file.isEmpty());
}

TEST(WebMediaFilesTest, NamesArePlainAudioFileNames) {
    for (const char* name : {"bell.mp3", "Morning Bell.WAV", "午间铃声.mp3", "a.b.flac", "x.opus"}) {
        EXPECT_TRUE(WebMediaFiles::checkName(QString::fromUtf8(name)).isEmpty()) << name;
    }
    for (const char* name : {"", ".mp3", ".hidden.mp3", "../bell.mp3", "a/b.mp3", "a\\b.mp3", "bell.exe",
                             "bell", "bell.mp3 ", " bell.mp3", "bell\n.mp3", "bell\u202e3pm.exe"}) {
        EXPECT_FALSE(WebMediaFiles::checkName(QString::fromUtf8(name)).isEmpty()) << name;
    }
    EXPECT_FALSE(WebMediaFiles::checkName(QString(121, 'a') + ".mp3").isEmpty());
}

TEST(WebMediaFilesTest, OnlyFilesFfmpegDecodesAsAudioPass) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tone = dir.filePath("tone.wav");
    ASSERT_TRUE(writeFile(tone, webTestToneWav(500)));
    EXPECT_EQ(WebMediaFiles::audioProblem(tone), QString());

    const struct {
        const char* name;
        QByteArray bytes;
    } refused[] = {
        {"text.mp3", "this is not audio at all, just some words in a file\n"},
        {"empty.wav", QByteArray()},
        {"noaudio.wav", webTestToneWav(0)},
        // Lists that make FFmpeg open other files: never accepted as media.
        {"list.mp3",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + QFile::encodeName(tone) + "\n#EXT-X-ENDLIST\n"},
        {"concat.wav", "ffconcat version 1.0\nfile " + QFile::encodeName(tone) + "\n"},
        {"image.mp3", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, '\0')},
    };
    for (const auto& entry : refused) {
        const QString path = dir.filePath(entry.name);
        ASSERT_TRUE(writeFile(path, entry.bytes));
        EXPECT_FALSE(WebMediaFiles::audioProblem(path).isEmpty()) << entry.name;
    }

    const QJsonArray listed = WebMediaFiles::list(dir.path(), {tone});
    QStringList names;
    for (const QJsonValue& value : listed) {
        names << value.toObject().value("name").toString();
        EXPECT_EQ(value.toObject().value("inUse").toBool(),
                  value.toObject().value("path").toString() == tone);
    }
    EXPECT_TRUE(names.contains("tone.wav"));
}

TEST(WebLogTailTest, ReadsWholeLinesFromTheEndAndFollows) {
    QTemporaryDir dir;
    const QString path = dir.filePath("x.log");
    ASSERT_TRUE(writeFile(path, "one\ntwo\nthree\nfour\npart"));
    WebLogTail::Chunk chunk = WebLogTail::last(path, 2);
    EXPECT_EQ(chunk.lines, QStringList({"three", "four"}));
    EXPECT_EQ(chunk.end, 19);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("ial\nfive\n");
    file.close();
    chunk = WebLogTail::since(path, chunk.end);
    EXPECT_EQ(chunk.lines, QStringList({"partial", "five"}));
    ASSERT_TRUE(writeFile(path, "new\n"));  // a new, shorter file: from its start
    EXPECT_EQ(WebLogTail::since(path, chunk.end).lines, QStringList({"new"}));
    EXPECT_TRUE(WebLogTail::last(dir.filePath("missing.log"), 5).lines.isEmpty());
}

}  // namespace
