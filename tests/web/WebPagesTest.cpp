// The web pages in Debian's chromium, driven by Playwright (tests/web/pages/pages.test.mjs), against
// quorva-web-testserver, and against "quorvactl serve --http" with a real zone, each in a network
// namespace of its own: the browser runs inside the namespace too, so it reaches nothing but that
// server. Screenshots of every page go to build/screenshots/.

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include "AudioTestSupport.h"
#include "LiveTalker.h"
#include "RtpTestReceiver.h"
#include "PageTestSupport.h"
#include "TestSupport.h"
#include "WebTestAudio.h"
#include "web/auth/WebUserStore.h"

using namespace qamtest;

namespace {

const char* const kAdminPassword = "admin password 1";
const char* const kOperatorPassword = "operator password 1";

class WebPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        QAM_REQUIRE_PLAYWRIGHT();
        pages = pageScriptsDir();
        ASSERT_TRUE(ns.ok());
        ASSERT_TRUE(dir.isValid());
        data = dir.filePath("data");
        shots = QDir(binDir() + "/../screenshots").absolutePath();
        ASSERT_TRUE(QDir().mkpath(shots));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUORVA_DATA_DIR", data);
    }

    void startServer() {
        server = std::make_unique<ChildProcess>();  // a fresh one: its output holds only this start's lines
        server->setEnvironment(environment);
        ASSERT_TRUE(server->start(
            binDir() + "/quorva-web-testserver",
            {"--http", "127.0.0.1:18080", "--zones", "4", "--web-root", binDir() + "/web"}, ns.name()));
        ASSERT_TRUE(server->waitForLine("listening on", 10000))
            << qPrintable(server->output() + server->errors());
    }

    // Runs the page script inside the namespace; its exit status, its report in *report.
    int runPages(const QString& mode, QString* report) {
        ChildProcess node;
        QProcessEnvironment browser = environment;
        browser.insert("BASE_URL", "http://127.0.0.1:18080");
        browser.insert("SCREENSHOTS", shots);
        browser.insert("ADMIN_PASSWORD", kAdminPassword);
        browser.insert("OPERATOR_PASSWORD", kOperatorPassword);
        browser.insert("AUDIO_FILE", dir.filePath("tone.wav"));
        browser.insert("MODE", mode);
        browser.insert("ZONE_ID", QString::number(zoneId));
        browser.insert("HOME", dir.path());  // chromium's caches stay in the test's folder
        node.setEnvironment(browser);
        node.setWorkingDirectory(pages);
        if (!node.start(findTool("node"), {pages + "/pages.test.mjs"}, ns.name())) {
            return -1;
        }
        const int status = node.waitForExit(240000);
        *report = node.output() + node.errors();
        return status;
    }

    LoopbackNamespace ns;
    QTemporaryDir dir;
    QString data;
    QString pages;
    QString shots;
    QProcessEnvironment environment;
    std::unique_ptr<ChildProcess> server;
    int zoneId = 0;  // MODE=serve-zone: the zone to start
};

TEST_F(WebPagesTest, SignInZonesEditorScheduleMediaAccountsLogLanguagesAndRefusals) {
    // First run: no account yet, and the sign-in page says how to make one.
    startServer();
    QString report;
    EXPECT_EQ(runPages("first-run", &report), 0) << qPrintable(report);
    server->terminate();

    WebUserStore users(data + "/users.json");
    QString error;
    ASSERT_TRUE(users.add("admin", WebRole::Admin, kAdminPassword, &error)) << qPrintable(error);
    ASSERT_TRUE(users.add("op", WebRole::Operator, kOperatorPassword, &error)) << qPrintable(error);
    ASSERT_TRUE(writeFile(dir.filePath("tone.wav"), webTestToneWav(1000)));
    // A file of the media folder for the editor to offer.
    ASSERT_TRUE(QDir().mkpath(data + "/media"));
    ASSERT_TRUE(writeFile(data + "/media/morning.wav", webTestToneWav(500)));
    startServer();
    const int status = runPages("", &report);
    EXPECT_EQ(status, 0) << qPrintable(report);
    EXPECT_FALSE(report.contains("FAIL")) << qPrintable(report);
    EXPECT_TRUE(report.contains("all checks held")) << qPrintable(report);
    for (const char* page : {"first-run", "signin-failed", "zones", "zones-operator", "zone-editor",
                             "zone-editor-media", "zone-editor-announcement", "schedule", "media", "accounts",
                             "log", "password", "zones-chinese", "zones-phone", "signin"}) {
        EXPECT_TRUE(QFileInfo(shots + "/web-" + page + ".png").size() > 1000) << page;
    }
}

// The same pages on "quorvactl serve --http" with a real zone: started from its row, the zone's
// multicast carries the playlist's tone.
TEST_F(WebPagesTest, AnOperatorStartsARealZoneFromItsRowAndItsMulticastCarriesTheTone) {
    WebUserStore users(data + "/users.json");
    QString error;
    ASSERT_TRUE(users.add("op", WebRole::Operator, kOperatorPassword, &error)) << qPrintable(error);
    const QString tone = dir.filePath("tone.wav");
    ASSERT_TRUE(writeToneWav(tone, {700, 10.0, 8000, 1, 0.5}));
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(16490, "239.255.48.9", "lo", ns.name())) << qPrintable(receiver.error());
    ChildProcess add;
    add.setEnvironment(environment);
    ASSERT_TRUE(add.start(binDir() + "/quorvactl",
                          {"zone", "add", "--name", "Lobby", "--address", "239.255.48.9:16490", "--codec",
                           "pcmu", "--source", "playlist", "--file", tone}));
    ASSERT_EQ(add.waitForExit(), 0) << qPrintable(add.errors());
    zoneId = add.output().mid(QStringLiteral("added zone ").size()).trimmed().toInt();
    ASSERT_GT(zoneId, 0) << qPrintable(add.output());

    server = std::make_unique<ChildProcess>();
    server->setEnvironment(environment);
    ASSERT_TRUE(server->start(binDir() + "/quorvactl", {"serve", "--http", "127.0.0.1:18080"}, ns.name()));
    ASSERT_TRUE(server->waitForLine("serving ", 15000)) << qPrintable(server->output() + server->errors());
    QString report;
    EXPECT_EQ(runPages("serve-zone", &report), 0) << qPrintable(report);
    EXPECT_TRUE(report.contains("all checks held")) << qPrintable(report);

    ASSERT_TRUE(receiver.waitForPackets(100, 5000)) << qPrintable(server->output() + server->errors());
    PayloadDecoder decoder(0);
    for (const ReceivedRtp& packet : receiver.packets()) {
        decoder.decode(packet.payload);
    }
    const DecodedAudio& audio = decoder.audio();
    EXPECT_NEAR(dominantFrequency(audio.slice(0.5, 1.5), audio.sampleRate), 700, 5);
    EXPECT_TRUE(server->waitForLine(QStringLiteral("zone %1 started (user)").arg(zoneId), 3000))
        << qPrintable(server->output());
    EXPECT_EQ(server->terminate(), 0);
}

// Talk from the page with chromium's fake microphone (a 1 kHz tone), over Opus and over PCM: the
// zone's multicast carries the tone above its 400 Hz programme while the operator talks, the
// programme after Talk is pressed again, and again within 3 s of the browser closing mid-talk (after
// an admin took the zone over); another operator is refused.
TEST_F(WebPagesTest, TalkFromTheRowGoesAboveTheProgrammeAndEndsWithStopOrAClosedBrowser) {
    WebUserStore users(data + "/users.json");
    QString error;
    for (const char* name : {"op", "op2"}) {
        ASSERT_TRUE(users.add(name, WebRole::Operator, kOperatorPassword, &error)) << qPrintable(error);
    }
    ASSERT_TRUE(users.add("admin", WebRole::Admin, kAdminPassword, &error)) << qPrintable(error);
    const QString programme = dir.filePath("programme.wav");
    ASSERT_TRUE(writeToneWav(programme, {400, 60.0, 8000, 1, 0.5}));
    ASSERT_TRUE(writeToneWav(dir.filePath("tone.wav"), {1000, 10.0, 48000, 1, 0.9}));
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(16492, "239.255.48.10", "lo", ns.name())) << qPrintable(receiver.error());
    ChildProcess add;
    add.setEnvironment(environment);
    ASSERT_TRUE(add.start(binDir() + "/quorvactl",
                          {"zone", "add", "--name", "Hall", "--address", "239.255.48.10:16492", "--codec",
                           "pcmu", "--source", "playlist", "--file", programme}));
    ASSERT_EQ(add.waitForExit(), 0) << qPrintable(add.errors());
    zoneId = add.output().mid(QStringLiteral("added zone ").size()).trimmed().toInt();
    ASSERT_GT(zoneId, 0) << qPrintable(add.output());
    server = std::make_unique<ChildProcess>();
    server->setEnvironment(environment);
    ASSERT_TRUE(server->start(binDir() + "/quorvactl", {"serve", "--http", "127.0.0.1:18080"}, ns.name()));
    ASSERT_TRUE(server->waitForLine("serving ", 15000)) << qPrintable(server->output() + server->errors());

    auto carries = [&receiver](double frequency, int timeoutMs) {
        return waitForRecentTone(receiver, 0, frequency, timeoutMs, 0.6);
    };
    for (const char* codec : {"opus", "pcm"}) {
        SCOPED_TRACE(codec);
        QTemporaryDir sync;
        ChildProcess node;
        QProcessEnvironment browser = environment;
        browser.insert("BASE_URL", "http://127.0.0.1:18080");
        browser.insert("OPERATOR_PASSWORD", kOperatorPassword);
        browser.insert("ADMIN_PASSWORD", kAdminPassword);
        browser.insert("AUDIO_FILE", dir.filePath("tone.wav"));
        browser.insert("ZONE_ID", QString::number(zoneId));
        browser.insert("SYNC_DIR", sync.path());
        browser.insert("TALK_CODEC", codec);
        browser.insert("HOME", dir.path());
        node.setEnvironment(browser);
        node.setWorkingDirectory(pages);
        ASSERT_TRUE(node.start(findTool("node"), {pages + "/talk.test.mjs"}, ns.name()));
        auto step = [&](const QString& name, double frequency, int timeoutMs) {
            EXPECT_TRUE(node.waitForLine("STEP " + name, 60000)) << qPrintable(node.output() + node.errors());
            EXPECT_TRUE(carries(frequency, timeoutMs)) << qPrintable(name) << ": not " << frequency << " Hz";
            EXPECT_TRUE(writeFile(sync.filePath(name), "go"));
        };
        step("talking", 1000, 3000);
        step("stopped", 400, 3000);
        step("talking-again", 1000, 3000);
        ASSERT_TRUE(node.waitForLine("browser closed", 30000)) << qPrintable(node.output() + node.errors());
        QElapsedTimer sinceClose;
        sinceClose.start();
        EXPECT_TRUE(carries(400, 3000)) << "the programme did not come back after the browser closed";
        EXPECT_LT(sinceClose.elapsed(), 3000);
        EXPECT_EQ(node.waitForExit(30000), 0) << qPrintable(node.output() + node.errors());
        EXPECT_TRUE(node.output().contains("all checks held")) << qPrintable(node.output());
    }
    EXPECT_EQ(server->terminate(), 0);
}

}  // namespace
