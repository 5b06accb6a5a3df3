// The window program (offscreen) as a real process on a data folder, alone or beside a
// "quorvactl serve": one of them owns the SIP trunk (one registration per account at a real
// kamailio, one answer per call), and the window's scheduler follows zone edits made with
// "quorvactl zone". Everything runs in a network namespace of the test's own.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <thread>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "SipTestPeers.h"
#include "TestSupport.h"

using namespace qamtest;

namespace {

class WindowZonesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(net.ok());
        for (const char* folder : {"work", "xdg", "config", "data"}) {
            ASSERT_TRUE(QDir(root.path()).mkpath(folder));
        }
        QFile::setPermissions(path("xdg"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QUORVA_DATA_DIR", path("data"));
        environment.insert("XDG_RUNTIME_DIR", path("xdg"));
        environment.insert("XDG_CONFIG_HOME", path("config"));
    }
    void TearDown() override {
        for (ChildProcess* process : {&window, &serve}) {
            if (process->isRunning()) {
                process->terminate(15000);
            }
        }
    }
    QString path(const QString& name) const { return root.filePath(name); }
    int quorvactl(const QStringList& arguments, QString* output = nullptr) {
        ChildProcess process;
        process.setEnvironment(environment);
        EXPECT_TRUE(process.start(binDir() + "/quorvactl", arguments));
        const int status = process.waitForExit(30000);
        if (output) {
            *output = process.output() + process.errors();
        }
        return status;
    }
    int addZone(const QStringList& fields) {
        QString said;
        EXPECT_EQ(quorvactl(QStringList{"zone", "add"} + fields, &said), 0) << qPrintable(said);
        return said.mid(11).section('\n', 0, 0).trimmed().toInt();  // "added zone N"
    }
    // The log file of the run whose first line contains marker.
    QString logOf(const QString& marker) const {
        for (const QString& name : QDir(path("data/log")).entryList({"*.log"}, QDir::Files, QDir::Name)) {
            const QString text = readText(path("data/log/") + name);
            if (text.section('\n', 0, 0).contains(marker)) {
                return text;
            }
        }
        return {};
    }
    QString windowLog() const { return logOf("Quorva Audio Manager"); }
    QString serveLog() const { return logOf("quorvactl serve"); }
    // The window program, started as a user starts it; returns once its window is shown.
    void startWindow() {
        window.setEnvironment(environment);
        window.setWorkingDirectory(path("work"));
        ASSERT_TRUE(window.start(binDir() + "/quorva-audio-manager", {}, net.name()));
        ASSERT_TRUE(waitUntil([&] { return windowLog().contains("main window shown"); }, 30000))
            << qPrintable(window.errors() + windowLog());
    }
    void startServe(const QStringList& arguments) {
        serve.setEnvironment(environment);
        ASSERT_TRUE(serve.start(binDir() + "/quorvactl", QStringList{"serve"} + arguments, net.name()));
        ASSERT_TRUE(serve.waitForLine("serving ", 15000)) << qPrintable(serve.output() + serve.errors());
    }

    QTemporaryDir root;
    LoopbackNamespace net;
    QProcessEnvironment environment;
    ChildProcess window;
    ChildProcess serve;
};

// A call to user through kamailio: INVITE, the 200, ACK, a second and a half of talk, BYE.
QString callScenario(const QString& user) {
    const QString headers = QStringLiteral(
                                "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                                "From: <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag[call_number]\n"
                                "To: <sip:%1@[remote_ip]:[remote_port]>")
                                .arg(user);
    const QString inDialog = QStringLiteral(
        "<send><![CDATA[\n%1 [next_url] SIP/2.0\n%2[peer_tag_param]\nCall-ID: [call_id]\n"
        "CSeq: %3 %1\n[routes]\nContact: <sip:caller@[local_ip]:[local_port]>\n"
        "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n");
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"qam\">\n"
               "<send retrans=\"500\"><![CDATA[\nINVITE sip:%1@[remote_ip]:[remote_port] SIP/2.0\n%2\n"
               "Call-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:caller@[local_ip]:[local_port]>\n"
               "Max-Forwards: 70\nContent-Type: application/sdp\nContent-Length: [len]\n\n"
               "v=0\no=caller 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\n"
               "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n]]></send>\n"
               "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
               "<recv response=\"200\" rrs=\"true\"/>\n")
               .arg(user, headers) +
           inDialog.arg("ACK", headers).arg(1) + "<pause milliseconds=\"1500\"/>\n" +
           inDialog.arg("BYE", headers).arg(2) + "<recv response=\"200\"/>\n</scenario>\n";
}

}  // namespace

// The service starts first and owns the SIP trunk: the window program on the same data folder
// registers nothing and answers nothing. When the service ends, the window takes the trunk over:
// its contact replaces the service's, and the next call is answered by the window.
TEST_F(WindowZonesTest, OneProgramPerDataFolderOwnsTheSipTrunk) {
    for (const char* tool : {"kamailio", "kamcmd", "sipp"}) {
        QAM_REQUIRE_TOOL(tool);
    }
    SipKamailio kamailio(net.name(), {{"zone1", "secret"}, {"caller", "pw"}});
    QString error;
    ASSERT_TRUE(kamailio.start(&error)) << error.toStdString();
    ASSERT_TRUE(writeFile(path("data/conf.ini"), "[General]\nsip%20port=5080\n"));
    const int id =
        addZone({"--name", "Paging", "--address", "239.255.46.1:16600", "--codec", "pcmu", "--sip-trunk",
                 "on", "--sip-server", "127.0.0.1", "--sip-account", "zone1", "--sip-password", "secret"});
    const auto call = [&](const QString& label) {
        const QString scenario = path(label + ".xml");
        EXPECT_TRUE(writeFile(scenario, callScenario("zone1").toUtf8()));
        ChildProcess sipp;
        sipp.setWorkingDirectory(root.path());
        EXPECT_TRUE(
            sipp.start(findTool("sipp"),
                       {"127.0.0.1:5060", "-sf", scenario, "-m", "1", "-i", "127.0.0.1", "-p", "5090", "-mi",
                        "127.0.0.1", "-mp", "6000", "-timeout", "30s", "-timeout_error", "-nostdin"},
                       net.name()));
        EXPECT_EQ(sipp.waitForExit(40000), 0)
            << label.toStdString() << qPrintable(sipp.output() + sipp.errors());
    };

    // zone1's contacts at kamailio without their token; the tokens seen are kept in tokens: the
    // service and the window register the one kept with the zone.
    QSet<QString> tokens;
    const auto contacts = [&] { return kamailio.contactsWithoutToken("zone1", &tokens); };
    ASSERT_NO_FATAL_FAILURE(startServe({"--sip-port", "5070"}));
    const QStringList byService{"sip:zone1@127.0.0.1:5070"};
    ASSERT_TRUE(waitUntil([&] { return contacts() == byService; }, 20000))
        << qPrintable(kamailio.locationDump());
    // Log files are named after their run's start second: the window's must not be the service's.
    const QString serveLogName = QDir(path("data/log")).entryList({"*.log"}, QDir::Files).value(0);
    ASSERT_TRUE(waitUntil(
        [&] { return QDateTime::currentDateTime().toString("yyyyMMddHHmmss") + ".log" > serveLogName; },
        3000));
    ASSERT_NO_FATAL_FAILURE(startWindow());
    EXPECT_FALSE(waitUntil([&] { return contacts() != byService; }, 6000))
        << "two registrations: " << qPrintable(kamailio.locationDump());
    EXPECT_FALSE(windowLog().contains("registering zone1@")) << qPrintable(windowLog());

    call("first");
    EXPECT_TRUE(serve.waitForLine(QStringLiteral("zone %1 started (sip call)").arg(id), 10000))
        << qPrintable(serve.output());
    EXPECT_TRUE(serve.waitForLine(QStringLiteral("zone %1 stopped").arg(id), 10000))
        << qPrintable(serve.output());
    EXPECT_FALSE(windowLog().contains("call from caller"))
        << "the window answered too: " << qPrintable(windowLog());
    EXPECT_EQ(serveLog().count("call from caller started"), 1) << qPrintable(serveLog());

    serve.sendSignal(SIGTERM);
    ASSERT_EQ(serve.waitForExit(15000), 0) << qPrintable(serve.output() + serve.errors());
    const QStringList byWindow{"sip:zone1@127.0.0.1:5080"};
    ASSERT_TRUE(waitUntil([&] { return contacts() == byWindow; }, 30000))
        << "the window did not take the trunk over: " << qPrintable(kamailio.locationDump() + windowLog());
    call("second");
    EXPECT_TRUE(waitUntil(
        [&] { return windowLog().contains(QStringLiteral("zone %1: call from caller started").arg(id)); },
        10000))
        << qPrintable(windowLog());

    window.sendSignal(SIGTERM);
    EXPECT_EQ(window.waitForExit(30000), 0) << qPrintable(window.errors());
    EXPECT_TRUE(kamailio.contacts("zone1").isEmpty()) << "unregistered at the end";
    EXPECT_EQ(tokens.size(), 1) << qPrintable(QStringList(tokens.begin(), tokens.end()).join(' '));
}

// The window runs the schedules of the data folder. Zones edited with "quorvactl zone" while it
// runs are followed without opening the zone window: at the next minute a zone added meanwhile starts,
// the deleted zone and the zone whose event moved do not, and the untouched zone does.
TEST_F(WindowZonesTest, TheWindowsSchedulerFollowsZoneEdits) {
    // Room for the start and the edits before the next minute (and no day change meanwhile).
    ASSERT_TRUE(waitUntil(
        [] {
            const QTime now = QTime::currentTime();
            return now.second() < 35 && !(now.hour() == 23 && now.minute() == 59);
        },
        70000));
    const QTime now = QTime::currentTime();
    const QTime next = QTime(now.hour(), now.minute()).addSecs(60);  // the next minute
    const QString at = QStringLiteral("0;%1").arg(next.toString("HH:mm"));
    const QString later = QStringLiteral("0;%1").arg(next.addSecs(600).toString("HH:mm"));
    ASSERT_TRUE(writeToneWav(path("tone.wav"), {600, 0.6, 8000, 1, 0.5}));

    struct Zone {
        const char* name;
        int port;
        bool fires;
        int id = -1;
        std::unique_ptr<RtpTestReceiver> receiver;
    } zones[] = {{"Kept", 16610, true, -1, nullptr},
                 {"Deleted", 16612, false, -1, nullptr},
                 {"Moved", 16614, false, -1, nullptr},
                 {"Added", 16616, true, -1, nullptr}};
    const auto add = [&](Zone& zone) {
        zone.receiver = std::make_unique<RtpTestReceiver>();
        const QString group = QStringLiteral("239.255.46.%1").arg(zone.port - 16600);
        ASSERT_TRUE(zone.receiver->start(zone.port, group, "lo", net.name()))
            << qPrintable(zone.receiver->error());
        zone.id =
            addZone({"--name", zone.name, "--address", QStringLiteral("%1:%2").arg(group).arg(zone.port),
                     "--codec", "pcmu", "--source", "playlist", "--file", path("tone.wav"), "--files-loops",
                     "0", "--scheduler", "on", "--repeat", "daily", "--event", at});
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(add(zones[i]));
    }
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_TRUE(waitUntil([&] { return windowLog().contains("scheduler: runs the schedules"); }, 15000))
        << qPrintable(windowLog());

    QString said;
    ASSERT_EQ(quorvactl({"zone", "delete", QString::number(zones[1].id)}, &said), 0) << qPrintable(said);
    ASSERT_EQ(quorvactl({"zone", "update", QString::number(zones[2].id), "--event", later}, &said), 0)
        << qPrintable(said);
    ASSERT_NO_FATAL_FAILURE(add(zones[3]));
    ASSERT_GT(QTime::currentTime().secsTo(next), 0) << "the edits took until the minute they aim at";

    // The minute comes: one scheduler pass looks at every zone's event of it.
    ASSERT_TRUE(zones[0].receiver->waitForPackets(10, 75000))
        << "the window's scheduler fired nothing: " << qPrintable(windowLog());
    zones[3].receiver->waitForPackets(10, 5000);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // packets of a zone started in the same pass
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.name);
        EXPECT_EQ(zone.receiver->count() > 0, zone.fires) << zone.receiver->count() << " packets\n"
                                                          << qPrintable(windowLog());
    }
    window.sendSignal(SIGTERM);
    EXPECT_EQ(window.waitForExit(30000), 0) << qPrintable(window.errors());
}
