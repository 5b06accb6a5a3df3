// README's first command on a server without a display: "bash scripts/setup.sh run" starts the zone
// service with its web page on loopback, makes the first admin with a one-time password that only its
// output shows, and Chromium (Playwright, tests/web/pages/firstrun.test.mjs) signs in with it, is made
// to choose a new password, then sees the zones. A second start shows no password and keeps the
// account. Everything runs in a network namespace of its own, with no display.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "PageTestSupport.h"
#include "TestSupport.h"
#include "web/auth/WebUserStore.h"

using namespace qamtest;

namespace {

const char* const kNewPassword = "a password of my own";

class FirstRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        QAM_REQUIRE_PLAYWRIGHT();
        pages = pageScriptsDir();
        ASSERT_TRUE(ns.ok());
        ASSERT_TRUE(dir.isValid());
        data = dir.filePath("data");
        environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("QUORVA_BUILD_DIR", QDir(binDir() + "/..").absolutePath());
        environment.insert("QUORVA_DATA_DIR", data);
        environment.insert("HOME", dir.path());
    }

    // Runs README's first command until the service listens; its output so far.
    QString startAsReadmeSays(ChildProcess* setup) {
        setup->setEnvironment(environment);
        setup->setWorkingDirectory(sourceDir());
        EXPECT_TRUE(setup->start("bash", {sourceDir() + "/scripts/setup.sh", "run"}, ns.name()));
        EXPECT_TRUE(setup->waitForLine("web interface on", 240000)) << qPrintable(setup->output() + setup->errors());
        return setup->output();
    }

    int runBrowser(const QString& url, const QString& account, const QString& password, QString* report) {
        ChildProcess node;
        QProcessEnvironment browser = environment;
        browser.insert("BASE_URL", url);
        browser.insert("ACCOUNT", account);
        browser.insert("PASSWORD", password);
        browser.insert("NEW_PASSWORD", kNewPassword);
        const QString shots = QDir(binDir() + "/../screenshots").absolutePath();
        QDir().mkpath(shots);
        browser.insert("SCREENSHOTS", shots);
        node.setEnvironment(browser);
        node.setWorkingDirectory(pages);
        if (!node.start(findTool("node"), {pages + "/firstrun.test.mjs"}, ns.name())) {
            return -1;
        }
        const int status = node.waitForExit(120000);
        *report = node.output() + node.errors();
        return status;
    }

    // Every file under the data folder that holds text (the log among them).
    QStringList filesHolding(const QString& text) {
        QStringList found;
        QDirIterator it(data, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8())) {
                found << file.fileName();
            }
        }
        return found;
    }

    LoopbackNamespace ns;
    QTemporaryDir dir;
    QString data;
    QString pages;
    QProcessEnvironment environment;
};

TEST_F(FirstRunTest, ServerStartPrintsAOneTimePasswordThePageReplacesAndASecondStartKeepsTheAccount) {
    QString password;
    {
        ChildProcess setup;
        const QString output = startAsReadmeSays(&setup);
        const QRegularExpressionMatch url = QRegularExpression(R"(Open (http://\S+) in a browser)").match(output);
        const QRegularExpressionMatch given =
            QRegularExpression(R"(added user (\S+) \(admin\)[^\n]*\npassword: (\S+))").match(output);
        ASSERT_TRUE(url.hasMatch() && given.hasMatch()) << qPrintable(output);
        EXPECT_EQ(url.captured(1), "http://127.0.0.1:8080/");
        EXPECT_TRUE(output.contains("ssh -L 8080:127.0.0.1:8080")) << qPrintable(output);
        password = given.captured(2);
        EXPECT_GE(password.size(), 12);
        EXPECT_TRUE(filesHolding(password).isEmpty()) << qPrintable(filesHolding(password).join(", "));

        QString report;
        EXPECT_EQ(runBrowser(url.captured(1), given.captured(1), password, &report), 0) << qPrintable(report);
        EXPECT_TRUE(report.contains("all checks held")) << qPrintable(report);
        setup.terminate();
    }

    WebUserStore users(data + "/users.json");
    const std::optional<WebAccount> admin = users.find("admin");
    ASSERT_TRUE(admin.has_value());
    EXPECT_EQ(admin->role, WebRole::Admin);
    EXPECT_FALSE(admin->mustChangePassword);
    EXPECT_TRUE(users.verify("admin", kNewPassword).has_value());
    EXPECT_FALSE(users.verify("admin", password).has_value());

    ChildProcess again;
    const QString output = startAsReadmeSays(&again);
    EXPECT_FALSE(output.contains("password:")) << qPrintable(output);
    EXPECT_FALSE(output.contains("no web account yet")) << qPrintable(output);
    again.terminate();
    EXPECT_EQ(users.accounts().size(), 1);
    EXPECT_TRUE(users.verify("admin", kNewPassword).has_value());
}

}  // namespace
