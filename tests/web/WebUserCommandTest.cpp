// "quorvactl user" as an installer uses it: the first account from a script (standard input) or typed
// twice on a terminal (a real pseudo-terminal, echo off), the rules, and the file it leaves.

#include <sys/stat.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "web/auth/WebUserStore.h"

using namespace qamtest;

namespace {

struct CommandRun {
    int status = -1;
    QString out;
    QString err;
};

class WebUserCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUORVA_DATA_DIR", dir.filePath("data"));
    }
    CommandRun quorvactl(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(binDir() + "/quorvactl", arguments);
        EXPECT_TRUE(process.waitForStarted());
        process.write(input);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    QString usersFile() const { return dir.filePath("data/users.json"); }

    QTemporaryDir dir;
    QProcessEnvironment environment;
};

TEST_F(WebUserCommandTest, ScriptsAddListChangeAndDeleteAccounts) {
    CommandRun run = quorvactl({"user", "list"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.contains("quorvactl user add NAME --role admin")) << qPrintable(run.out);

    run = quorvactl({"user", "add", "alice", "--role", "admin", "--password-stdin"}, "alice's password\n");
    ASSERT_EQ(run.status, 0) << qPrintable(run.err);
    EXPECT_TRUE(run.out.startsWith("added user alice (admin)"));
    run = quorvactl({"user", "add", "bob", "--role", "operator", "--password-stdin"}, "bob's password");
    ASSERT_EQ(run.status, 0) << qPrintable(run.err);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(usersFile()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(readText(usersFile()).contains("alice's password"));
    WebUserStore store(usersFile());
    EXPECT_TRUE(store.verify("alice", "alice's password"));
    EXPECT_TRUE(store.verify("bob", "bob's password"));  // no line end needed

    const struct {
        QStringList arguments;
        QByteArray input;
        int status;
        const char* error;
    } refused[] = {
        {{"user", "add", "carol", "--password-stdin"}, "long enough\n", 2, "--role admin or --role operator"},
        {{"user", "add", "carol", "--role", "boss", "--password-stdin"}, "long enough\n", 2, "--role admin"},
        {{"user", "add", "carol", "--role", "operator", "--password-stdin"},
         "short\n",
         2,
         "at least 8 characters"},
        {{"user", "add", "carol", "--role", "operator", "--password-stdin"},
         "",
         2,
         "no password on standard input"},
        {{"user", "add", "a b", "--role", "operator", "--password-stdin"}, "long enough\n", 2, "a user name"},
        {{"user", "add", "ALICE", "--role", "operator", "--password-stdin"},
         "long enough\n",
         1,
         "exists already"},
        {{"user", "passwd", "nobody", "--password-stdin"}, "long enough\n", 1, "no user named \"nobody\""},
        {{"user", "role", "bob", "boss"}, {}, 2, "admin or operator"},
        {{"user", "add", "carol", "--role", "admin", "--random-password", "--password-stdin"},
         "long enough\n",
         2,
         "exclude each other"},
        {{"user", "frobnicate"}, {}, 2, "unknown action"},
    };
    for (const auto& entry : refused) {
        run = quorvactl(entry.arguments, entry.input);
        EXPECT_EQ(run.status, entry.status) << qPrintable(entry.arguments.join(' ') + ": " + run.err);
        EXPECT_TRUE(run.err.contains(entry.error)) << qPrintable(entry.arguments.join(' ') + ": " + run.err);
    }
    // Without a terminal and without --password-stdin it does not wait for one.
    QProcess detached;
    detached.setProcessEnvironment(environment);
    detached.start("setsid", {binDir() + "/quorvactl", "user", "add", "dave", "--role", "operator"});
    ASSERT_TRUE(detached.waitForFinished(10000));
    EXPECT_EQ(detached.exitCode(), 2);
    EXPECT_TRUE(detached.readAllStandardError().contains("use --password-stdin"));

    ASSERT_EQ(quorvactl({"user", "passwd", "bob", "--password-stdin"}, "bob's new password\n").status, 0);
    EXPECT_TRUE(store.verify("bob", "bob's new password"));
    ASSERT_EQ(quorvactl({"user", "role", "bob", "admin"}).status, 0);
    run = quorvactl({"user", "list", "--json"});
    const QJsonArray list = QJsonDocument::fromJson(run.out.toUtf8()).array();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(1).toObject(), QJsonObject({{"name", "bob"}, {"role", "admin"}}));
    EXPECT_FALSE(run.out.contains("argon2"));
    ASSERT_EQ(quorvactl({"user", "delete", "alice"}).status, 0);
    run = quorvactl({"user", "delete", "bob"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.contains("no admin is left")) << qPrintable(run.out);
    EXPECT_EQ(quorvactl({"user", "delete", "bob"}).status, 1);
}

// The first account of a server: a password nobody typed, shown once, that the page makes its user
// replace; a password the user then sets lifts the mark, and the file reads as before without it.
TEST_F(WebUserCommandTest, ARandomPasswordIsPrintedOnceAndMarksTheAccountUntilItIsChanged) {
    CommandRun run = quorvactl({"user", "add", "admin", "--role", "admin", "--random-password"});
    ASSERT_EQ(run.status, 0) << qPrintable(run.err);
    const QRegularExpressionMatch shown = QRegularExpression(R"(\npassword: (\S+) )").match(run.out);
    ASSERT_TRUE(shown.hasMatch()) << qPrintable(run.out);
    const QString password = shown.captured(1);
    EXPECT_GE(password.size(), 16);
    EXPECT_FALSE(readText(usersFile()).contains(password));
    EXPECT_TRUE(readText(usersFile()).contains("\"mustChangePassword\": true"));

    WebUserStore store(usersFile());
    ASSERT_TRUE(store.verify("admin", password).has_value());
    EXPECT_TRUE(store.find("admin")->mustChangePassword);
    const QString second = quorvactl({"user", "add", "other", "--role", "operator", "--random-password"}).out;
    EXPECT_FALSE(second.contains(password)) << "two accounts got the same password";

    ASSERT_EQ(quorvactl({"user", "passwd", "admin", "--password-stdin"}, "chosen by admin\n").status, 0);
    EXPECT_FALSE(store.find("admin")->mustChangePassword);
    EXPECT_TRUE(store.find("other")->mustChangePassword);
    // Accounts without the mark are written exactly as before it existed.
    QList<WebAccount> accounts;
    QString error;
    ASSERT_TRUE(WebUserStore::parse(readText(usersFile()).toUtf8(), &accounts, &error)) << qPrintable(error);
    EXPECT_EQ(QJsonDocument::fromJson(readText(usersFile()).toUtf8())
                  .object()
                  .value("accounts")
                  .toArray()
                  .at(0)
                  .toObject()
                  .keys(),
              QStringList({"name", "password", "role"}));
}

TEST_F(WebUserCommandTest, OnATerminalThePasswordIsAskedTwiceWithoutEcho) {
    QAM_REQUIRE_TOOL("python3");
    // A pseudo-terminal: type the password when asked, record everything the terminal shows.
    const QString driver = dir.filePath("drive.py");
    ASSERT_TRUE(writeFile(driver, R"(import os, pty, sys, time
answers = sys.argv[1:3]
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[3], sys.argv[3:])
seen = b""
while True:
    try:
        data = os.read(fd, 1024)
    except OSError:
        break
    if not data:
        break
    seen += data
    if seen.endswith(b"Password: ") or seen.endswith(b"Password again: "):
        time.sleep(0.1)
        os.write(fd, answers.pop(0).encode() + b"\n")
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode(errors="replace"))
sys.exit(os.waitstatus_to_exitcode(status))
)"));
    auto typed = [&](const QString& first, const QString& second, const QString& name) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start("python3", {driver, first, second, binDir() + "/quorvactl", "user", "add", name,
                                  "--role", "admin"});
        EXPECT_TRUE(process.waitForFinished(30000));
        return CommandRun{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()), {}};
    };
    CommandRun run = typed("typed secret 1", "typed secret 2", "erin");
    EXPECT_EQ(run.status, 2) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains("the two passwords differ")) << qPrintable(run.out);
    EXPECT_FALSE(QFile::exists(usersFile()));

    run = typed("typed secret 1", "typed secret 1", "erin");
    EXPECT_EQ(run.status, 0) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains("Password again: "));
    EXPECT_FALSE(run.out.contains("typed secret"))
        << "the terminal echoed the password: " << qPrintable(run.out);
    EXPECT_TRUE(WebUserStore(usersFile()).verify("erin", "typed secret 1"));
}

}  // namespace
