// A SIP call and a live announcement share a zone's one live place: the zone manager and the SIP trunk
// run in this process inside a network namespace with kamailio, sipp calls the zone's account, a
// talker feeds a live input, and the zone's group is decoded in another namespace.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "LiveTalker.h"
#include "RtpTestReceiver.h"
#include "SipScenarios.h"
#include "SipTestPeers.h"
#include "TestSupport.h"
#include "core/RDLog.h"
#include "zones/manager/ZoneManager.h"
#include "zones/siptrunk/SipTrunk.h"
#include "zones/sources/ZoneLiveSource.h"
#include "zones/store/ZoneStore.h"

using namespace qamtest;

namespace {

// Runs the zone manager and the SIP trunk inside the host side of a namespace pair, with kamailio
// as registrar, sipp as caller and an RTP receiver joined to the zone's multicast group. SetUp
// registers one SIP-trunk zone and waits for its registration before any test runs. talk() asks
// the live-voice arbiter for that zone for a talker, and call() starts a sipp scenario against the
// zone's account. The test tells who holds the zone by the holder name, by the tone frequency
// heard on the group and by lines in the run log.
constexpr const char* kGroup = "239.255.44.9";
constexpr int kPort = 16460;

class SipTrunkLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        QAM_REQUIRE_TOOL("kamailio");
        QAM_REQUIRE_TOOL("kamcmd");
        QAM_REQUIRE_TOOL("sipp");
        QAM_REQUIRE_TOOL("sox");
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(net.ok()) << qPrintable(net.error());
        // The receiver listens on the device-side interface, while the zone sends from the host
        // side once setMulticastInterface(net.hostIf()) is applied below.
        ASSERT_TRUE(receiver.start(kPort, kGroup, net.devIf(), net.dev())) << qPrintable(receiver.error());
        // The zone1 account and password here must match the sipAccount and sipPassword given to
        // the zone, or the registration wait below times out.
        kamailio = std::make_unique<SipKamailio>(
            net.host(), QMap<QString, QString>{{"zone1", "secret"}, {"caller", "pw"}});
        QString error;
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
        logPath = dir.filePath("run.log");
        ASSERT_TRUE(openLogFile(logPath));
        ASSERT_TRUE(database.open(dir.filePath("zones.db"), QStringLiteral("sip-live-test")));
        {
            // The manager's and the trunk's threads, and the zones they start, live in the host side.
            ScopedNetns inside(net.host());
            ASSERT_TRUE(inside.ok());
            ZoneManager::createInstance(&database);
            sip = SipTrunk::createInstance(5070);
        }
        ASSERT_TRUE(sip && sip->isStarted());
        manager()->setMulticastInterface(net.hostIf());
        ZoneRecord zone;
        zone.name = QStringLiteral("paging");
        zone.address = QStringLiteral("%1:%2").arg(kGroup).arg(kPort);
        zone.codec = 0;
        zone.setFlag(ZoneRecord::FlagSipTrunk, true);
        zone.sipServer = QStringLiteral("127.0.0.1");
        zone.sipPort = QStringLiteral("5060");
        zone.sipAccount = QStringLiteral("zone1");
        zone.sipPassword = QStringLiteral("secret");
        ASSERT_TRUE(manager()->addZone(zone, &zoneId));
        zone.id = zoneId;
        manager()->loadZones();
        // postReload makes the trunk pick up the zone loaded just above; the wait then polls for
        // up to 15 s until the trunk reports state 2 for it.
        sip->postReload();
        ASSERT_TRUE(waitUntil([&] { return sip->registrationState(zone) == 2; }, 15000));
    }
    void TearDown() override {
        // Teardown order is callers first, then the trunk, the manager and the log, with kamailio
        // stopped last.
        callers.clear();
        SipTrunk::shutdown();
        ZoneManager::destroyInstance();
        closeLogFile();
        kamailio.reset();
    }
    static ZoneManager* manager() { return ZoneManager::instance(); }
    // The request always targets the fixture's single zone and feeds it from the talker's input.
    // begin() is called inside the host namespace, like the manager's creation.
    ZoneLiveResult talk(const QString& owner, Talker& talker, bool takeOver = false) {
        ZoneLiveRequest request;
        request.zoneIds = {zoneId};
        request.owner = owner;
        request.origin = QStringLiteral("192.0.2.8");
        request.takeOver = takeOver;
        request.feed = std::make_shared<ZoneLiveFeed>(talker.input(), QStringLiteral("Talk ") + owner);
        ScopedNetns inside(net.host());
        return manager()->liveVoices().begin(request);
    }
    bool waitForTone(double frequency, int timeoutMs) {
        return waitForRecentTone(receiver, 0, frequency, timeoutMs);
    }
    // sipp calls the zone's account through kamailio with scenarioText.
    ChildProcess* call(const QString& scenarioText, int sipPort, int mediaPort) {
        // The file name is numbered by callers.size(), so a second call in one test does not
        // overwrite the first call's scenario.
        const QString file = dir.filePath(QStringLiteral("call%1.xml").arg(callers.size()));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(scenarioText.toUtf8());
        out.close();
        callers.push_back(std::make_unique<ChildProcess>());
        ChildProcess* sipp = callers.back().get();
        sipp->setWorkingDirectory(dir.path());
        // Each call gets its own SIP and media ports (5090/6000, then 5092/6010) so two sipp
        // processes can run at once. The 40 s timeout with -timeout_error turns a hanging scenario
        // into a failure, and sipp is started in the host namespace.
        EXPECT_TRUE(sipp->start(findTool("sipp"),
                                {"127.0.0.1:5060", "-sf", file, "-m", "1", "-i", "127.0.0.1", "-p",
                                 QString::number(sipPort), "-mi", "127.0.0.1", "-mp",
                                 QString::number(mediaPort), "-timeout", "40s", "-timeout_error", "-nostdin"},
                                net.host()));
        return sipp;
    }
    // Closing the log lets the whole file be read. Logging then resumes into a different file, so
    // later lines are not mixed into the returned text.
    QString logText() {
        closeLogFile();
        const QString text = readText(logPath);
        openLogFile(dir.filePath("more.log"));
        return text;
    }

    QTemporaryDir dir;
    NetNamespacePair net;
    RtpTestReceiver receiver;
    std::unique_ptr<SipKamailio> kamailio;
    QString logPath;
    ZoneStore database;
    SipTrunk* sip = nullptr;
    int zoneId = -1;
    std::vector<std::unique_ptr<ChildProcess>> callers;
};

}  // namespace

// While a talk holds the zone a call hears busy; while a call holds it a talk is refused with the
// caller as holder, and a take-over hangs the call up and puts the talk on the zone.
TEST_F(SipTrunkLiveTest, ACallAndATalkHoldTheZoneInTurn) {
    Talker alice(1000);
    alice.startSending();
    ASSERT_TRUE(talk("alice", alice).ok());
    ASSERT_TRUE(waitForTone(1000, 3000)) << recentFrequency(receiver, 0, 0.5);
    // sipp exits with 0 only if the scenario ran to its end, so a zero exit here shows the zone
    // answered as refusedCall expected.
    ChildProcess* refused = call(refusedCall("zone1", "", 486), 5090, 6000);
    EXPECT_EQ(refused->waitForExit(30000), 0)
        << qPrintable(refused->output().right(1500) + refused->errors());
    EXPECT_EQ(manager()->liveVoices().holder(zoneId), "alice");
    alice.finish();
    // Finishing the only talk stops the zone and clears its holder, which makes room for the call.
    ASSERT_TRUE(waitUntil([&] { return !manager()->isRunning(zoneId); }, 5000));
    EXPECT_TRUE(manager()->liveVoices().holder(zoneId).isEmpty());

    // The caller streams 400 Hz, while the talkers use 1000 and 700 Hz, so the receiver's
    // frequency shows whose audio is on the group.
    const QString pcap = writeTonePcap(dir.path(), 400, 10);
    ASSERT_FALSE(pcap.isEmpty());
    call(answeredCall("zone1", "", pcap, 10000), 5092, 6010);
    ASSERT_TRUE(
        waitUntil([&] { return manager()->liveVoices().holder(zoneId).startsWith("SIP call from"); }, 10000));
    ASSERT_TRUE(waitForTone(400, 5000)) << recentFrequency(receiver, 0, 0.5);
    Talker bob(700);
    bob.startSending();
    const ZoneLiveResult busy = talk("bob", bob);
    EXPECT_FALSE(busy.ok());
    EXPECT_TRUE(busy.holder.startsWith("SIP call from")) << qPrintable(busy.holder);

    const ZoneLiveResult taken = talk("bob", bob, true);
    ASSERT_TRUE(taken.ok()) << qPrintable(taken.error);
    EXPECT_TRUE(waitForTone(700, 3000)) << recentFrequency(receiver, 0, 0.5);
    EXPECT_EQ(manager()->liveVoices().holder(zoneId), "bob");
    bob.finish();
    // Once bob finishes, the zone stays stopped, which shows the taken-over call did not resume.
    EXPECT_TRUE(waitUntil([&] { return !manager()->isRunning(zoneId); }, 5000)) << "the call is gone too";
    const QString log = logText();
    EXPECT_TRUE(
        log.contains(QStringLiteral("zone %1: \"alice\" holds the zone live, the call from").arg(zoneId)))
        << qPrintable(log);
    EXPECT_TRUE(log.contains("486 Busy Here")) << qPrintable(log);
    EXPECT_TRUE(log.contains("zone1@127.0.0.1:5060: hanging up the call from")) << qPrintable(log);
}
