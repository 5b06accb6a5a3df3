#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/RDLog.h"
#include "core/RDLogRotation.h"

namespace {

// Opens a log file in a temporary folder for one test and closes it afterwards.
class LogFileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("test.log");
        ASSERT_TRUE(openLogFile(m_path));
    }
    void TearDown() override { closeLogFile(); }
    QString closeAndRead() {
        closeLogFile();
        return qamtest::readText(m_path);
    }
    QTemporaryDir m_dir;
    QString m_path;
};

}  // namespace

TEST_F(LogFileFixture, LineHasDateFileLineAndFunctionPrefix) {
    log("/home/build/src/zones/broadcast/ZoneBroadcaster.cpp", "ZoneBroadcaster::start", 42, 5,
        "start readers %d, no read valid\n", 0);
    const QString text = closeAndRead();
    const QRegularExpression prefix(
        R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]  ZoneBroadcaster\.cpp:42\(ZoneBroadcaster::start\) )"
        R"(start readers 0, no read valid\n$)");
    EXPECT_TRUE(prefix.match(text).hasMatch()) << text.toStdString();
    EXPECT_EQ(text.left(5), QString("[%1").arg(QDate::currentDate().year()));
}

TEST_F(LogFileFixture, EachLineIsInTheFileWhileItIsStillOpen) {
    for (int i = 1; i <= 3; ++i) {
        log("a.cpp", "f", i, 5, "line %d\n", i);
        // Read through another handle, as `tail -f` or a crash report would.
        EXPECT_TRUE(qamtest::readText(m_path).endsWith(QString("line %1\n").arg(i))) << i;
    }
}

TEST_F(LogFileFixture, LevelBelowTwoWritesNothing) {
    log(__FILE__, "f", 1, 1, "hidden\n");
    log(__FILE__, "f", 1, 2, "shown\n");
    const QString text = closeAndRead();
    EXPECT_FALSE(text.contains("hidden"));
    EXPECT_TRUE(text.contains("shown"));
}

TEST_F(LogFileFixture, LongMessageIsCutAt4096BytesInAll) {
    const std::string huge(10000, 'x');
    log("a.cpp", "f", 1, 5, "%s\n", huge.c_str());
    const QString text = closeAndRead();
    EXPECT_EQ(text.toUtf8().size(), 4095);  // the buffer keeps room for its terminating zero
    EXPECT_TRUE(text.endsWith("xxx"));
}

TEST_F(LogFileFixture, MacroPrintsQualifiedFunctionName) {
    struct Probe {
        static void write() { RDLOG("value %d\n", 7); }
    };
    Probe::write();
    const QString text = closeAndRead();
    EXPECT_TRUE(text.contains("LogTest.cpp:")) << text.toStdString();
    EXPECT_TRUE(text.contains("::Probe::write) value 7\n")) << text.toStdString();
}

TEST_F(LogFileFixture, LinesFromManyThreadsStayWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                log("t.cpp", "worker", t, 5, "thread %d line %d end\n", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const QStringList lines = closeAndRead().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 8 * 500);
    const QRegularExpression whole(R"(^\[[^\]]+\]  t\.cpp:\d\(worker\) thread \d line \d+ end$)");
    for (const QString& line : lines) {
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
    }
}

TEST(LogFileName, ReducedToLastComponent) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"main.cpp", "main.cpp"},             // no separator: whole
        {"src/core/RDLog.cpp", "RDLog.cpp"},  // two directory levels
        {"/abs/path/to/x.cpp", "x.cpp"},
        {"C:\\work\\src\\MainWindow.cpp", "MainWindow.cpp"},
        {"mixed/dir\\file.cpp", "file.cpp"},
        {"dir/", "dir/"},  // a trailing separator is skipped by the scan
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(logFileNamePart(c.path), c.expected) << c.path;
    }
}

TEST(LogFunctionName, QualifiedNameTakenFromSignature) {
    struct Case {
        const char* pretty;
        const char* expected;
    } cases[] = {
        {"void MainWindow::onRecvCommand(OvaroSDK*, const char*)", "MainWindow::onRecvCommand"},
        {"int main(int, char**)", "main"},
        {"static bool ns::Klass::isValid()", "ns::Klass::isValid"},
        {"const char* RD::name() const", "RD::name"},
        {"std::vector<int> Foo<Bar<int> >::get(int)", "Foo<Bar<int> >::get"},
        {"virtual RDThread::~RDThread()", "RDThread::~RDThread"},
        {"static void A::w()::Probe::write()", "A::w()::Probe::write"},
        {"void Box<T>::put(T) [with T = int]", "Box<T>::put"},
        {"bool Widget::operator()(int) const", "Widget::operator()"},
        {"main()::<lambda()>", "main()::<lambda()>"},
    };
    char buffer[256];
    for (const Case& c : cases) {
        EXPECT_STREQ(qualifiedFunctionName(c.pretty, buffer, sizeof(buffer)), c.expected) << c.pretty;
    }
}

TEST(LogPurge, DeletesOnlyTimestampedFilesOlderThanThirtyDays) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDate today = QDate::currentDate();
    auto stamp = [&](int daysAgo) {
        return today.addDays(-daysAgo).startOfDay().toString("yyyyMMdd") + "120000.log";
    };
    const QString old31 = stamp(31);
    const QString old30 = stamp(30);
    const QString old400 = stamp(400);
    const QStringList keep = {old30, stamp(0), "notes.log", "2024.log", "20200101.log", "20200101120000.txt"};
    for (const QString& name : keep + QStringList{old31, old400}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QStringList removed = purgeOldLogs(dir.path());
    EXPECT_EQ(QSet<QString>(removed.begin(), removed.end()), (QSet<QString>{old31, old400}));
    for (const QString& name : keep) {
        EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(old31)));
}

TEST(LogStartUp, CreatesFolderAndNamesFileAfterStartTime) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("nested/log");
    const QString path = initLogging(folder);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(isLogFileOpen());
    log("x.cpp", "f", 1, 5, "hello\n");
    closeLogFile();
    EXPECT_TRUE(QRegularExpression(R"(/nested/log/\d{14}\.log$)").match(path).hasMatch())
        << path.toStdString();
    EXPECT_TRUE(qamtest::readText(path).endsWith("x.cpp:1(f) hello\n"));
}

TEST(LogStartUp, UncreatableFolderLeavesNoFileAndLoggingStillWorks) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder below a regular file can never be created, not even by root.
    EXPECT_TRUE(initLogging(dir.filePath("file/log")).isEmpty());
    EXPECT_FALSE(isLogFileOpen());
    EXPECT_EQ(log("x.cpp", "f", 1, 5, "goes to the debug output\n"), 0);
}

// A second program started in the same second (a service and the window, quorvactl beside serve)
// opens the same name while the first still writes: both programs' lines stay, whole.
TEST(LogStartUp, SameSecondStartKeepsTheFirstProgramsLines) {
    QTemporaryDir dir;
    const QString path = dir.filePath("20260101120000.log");
    ASSERT_TRUE(openLogFile(path));
    log("x.cpp", "f", 1, 5, "first run\n");
    FILE* firstProgram = std::fopen(QFile::encodeName(path).constData(), "a");  // the other process
    ASSERT_NE(firstProgram, nullptr);
    ASSERT_TRUE(openLogFile(path));  // the next run opens the same name
    log("x.cpp", "f", 1, 5, "second run\n");
    std::fputs("first run goes on\n", firstProgram);
    std::fclose(firstProgram);
    log("x.cpp", "f", 1, 5, "second run ends\n");
    closeLogFile();
    const QStringList lines = qamtest::readText(path).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << qPrintable(lines.join('\n'));
    EXPECT_TRUE(lines[0].endsWith("first run"));
    EXPECT_TRUE(lines[1].endsWith("second run"));
    EXPECT_EQ(lines[2], "first run goes on");
    EXPECT_TRUE(lines[3].endsWith("second run ends"));
}

// A log opened at start-up moves into a new file on a new day, keeps the last 30 days of files, and
// does so once per day; lines written meanwhile from other threads land whole in one file or the
// other.
TEST(LogRotation, ANewDayStartsANewFileAndOldOnesGo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDateTime tomorrow = QDateTime::currentDateTime().addDays(1);
    const QString stale = tomorrow.addDays(-31).toString("yyyyMMddHHmmss") + ".log";
    const QString kept = tomorrow.addDays(-30).toString("yyyyMMddHHmmss") + ".log";
    ASSERT_TRUE(qamtest::writeFile(dir.filePath(stale), "old\n"));
    ASSERT_TRUE(qamtest::writeFile(dir.filePath(kept), "old\n"));
    const QString first = initLogging(dir.path());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_FALSE(rotateLogIfNewDay(QDateTime::currentDateTime())) << "same day, same file";
    RDLOG_AS("test", "before midnight\n");

    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                RDLOG_AS("writer", "writer %d line %d\n", t, i);
            }
        });
    }
    EXPECT_TRUE(rotateLogIfNewDay(tomorrow));
    EXPECT_FALSE(rotateLogIfNewDay(tomorrow.addSecs(60))) << "once per day";
    for (auto& writer : writers) {
        writer.join();
    }
    closeLogFile();

    const QString second = dir.filePath(tomorrow.toString("yyyyMMddHHmmss") + ".log");
    ASSERT_TRUE(QFile::exists(second));
    EXPECT_FALSE(QFile::exists(dir.filePath(stale)));
    EXPECT_TRUE(QFile::exists(dir.filePath(kept)));
    const QString before = qamtest::readText(first);
    const QString after = qamtest::readText(second);
    EXPECT_TRUE(before.contains("before midnight"));
    EXPECT_FALSE(after.contains("before midnight"));
    // Every writer line is in exactly one of the two files, whole.
    const QString both = before + after;
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 200; i += 37) {
            EXPECT_EQ(both.count(QStringLiteral("writer %1 line %2\n").arg(t).arg(i)), 1) << t << " " << i;
        }
    }
    EXPECT_EQ(both.count(QRegularExpression("^\\[", QRegularExpression::MultilineOption)), 801);
}

// Log files hold device traffic for 30 days: they are readable by their owner only, whatever the
// umask, also when a file of the same name was left readable by others, and after a daily rotation.
TEST(LogFileMode, NewLogFilesAreReadableByTheirOwnerOnly) {
    const mode_t previous = ::umask(0);  // the loosest a caller could leave it
    QTemporaryDir dir;
    const QString started = initLogging(dir.filePath("log"));
    const QString reused = dir.filePath("20260101120000.log");
    ASSERT_TRUE(qamtest::writeFile(reused, "left by a start in the same second\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(reused).constData(), 0644), 0);
    ::umask(022);
    const QDateTime tomorrow = QDateTime::currentDateTime().addDays(1);
    const bool rotated = rotateLogIfNewDay(tomorrow);
    closeLogFile();
    const bool reopened = openLogFile(reused);
    closeLogFile();
    ::umask(previous);
    ASSERT_FALSE(started.isEmpty());
    ASSERT_TRUE(rotated);
    ASSERT_TRUE(reopened);
    const QString next = dir.filePath("log/" + tomorrow.toString("yyyyMMddHHmmss") + ".log");
    for (const QString& path : {started, next, reused}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path.toStdString();
    }
    EXPECT_TRUE(qamtest::readText(reused).contains("left by")) << "the other start's lines stay";
}
