// The SIP trunk's registrations against a real kamailio in a private network namespace: which zone
// records register and how their texts are read, the SIP port change that restarts the stack and
// registers every account again, the zone editor's change of an account, and zones added and
// deleted in the zone window.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QTemporaryDir>

#include "SipNetns.h"
#include "SipTestPeers.h"
#include "UI/zones/ZoneWindowController.h"
#include "app/ProcessServices.h"
#include "core/RDLog.h"
#include "zones/manager/ZoneManager.h"
#include "zones/siptrunk/SipTrunk.h"
#include "zones/store/ZoneStore.h"

namespace {

class SipTrunkTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        QAM_REQUIRE_TOOL("kamailio");
        QAM_REQUIRE_TOOL("kamcmd");
        ASSERT_TRUE(dir.isValid());
        netns = std::make_unique<SipNetns>();
        ASSERT_TRUE(netns->ok());
        kamailio = std::make_unique<qamtest::SipKamailio>(
            netns->name(), QMap<QString, QString>{{"zone1", "secret"}, {"zone2", "secret"}});
        QString error;
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
        ASSERT_TRUE(openLogFile(dir.filePath("run.log")));
        ASSERT_TRUE(database.open(dir.filePath("RTP.db"), QStringLiteral("rtp-sip-test")));
        ZoneManager::createInstance(&database);
        sip = SipTrunk::createInstance(5080);
        ASSERT_TRUE(sip->isStarted());
    }
    void TearDown() override {
        SipTrunk::shutdown();
        ZoneManager::destroyInstance();
        closeLogFile();
        kamailio.reset();
        netns.reset();
    }
    ZoneRecord sipZone(const QString& account) {
        ZoneRecord zone;
        zone.name = account;
        zone.address = QStringLiteral("239.255.44.1:16400");
        zone.setFlag(ZoneRecord::FlagSipTrunk, true);
        zone.sipServer = QStringLiteral("127.0.0.1");
        zone.sipPort = QStringLiteral("5060");
        zone.sipAccount = account;
        zone.sipPassword = QStringLiteral("secret");
        return zone;
    }
    ZoneRecord store(ZoneRecord zone) {
        int id = -1;
        EXPECT_TRUE(ZoneManager::instance()->addZone(zone, &id));
        zone.id = id;
        ZoneManager::instance()->loadZones();
        return zone;
    }
    bool waitForState(const ZoneRecord& zone, int state, int timeoutMs = 10000) {
        return qamtest::waitUntil([&] { return sip->registrationState(zone) == state; }, timeoutMs);
    }
    // The contact kamailio holds for user ("" when none).
    // The user's first contact at kamailio without its token (";line=" and 32 hexadecimal digits,
    // which it must carry).
    QString contactOf(const QString& user) {
        const QString dump = kamailio->locationDump();
        const int at = dump.indexOf(QStringLiteral("AoR: %1").arg(user));
        const int contact = at < 0 ? -1 : dump.indexOf(QStringLiteral("Address: "), at);
        QString address = contact < 0 ? QString() : dump.mid(contact + 9).section('\n', 0, 0).trimmed();
        static const QRegularExpression token(QStringLiteral(";line=[0-9a-f]{32}$"));
        return address.contains(token) ? address.remove(token) : QStringLiteral("no token: ") + address;
    }

    QTemporaryDir dir;
    std::unique_ptr<SipNetns> netns;
    std::unique_ptr<qamtest::SipKamailio> kamailio;
    ZoneStore database;
    SipTrunk* sip = nullptr;
};

}  // namespace

// Zone records as the zone window stores them: texts that are not numbers take the defaults, a
// stored but disabled proxy is not used, and zones without the flag, id or server register nothing.
TEST_F(SipTrunkTest, RegistersTheSipTrunkZonesOfTheRecords) {
    ZoneRecord lenient = sipZone("zone1");
    lenient.sipPort = QStringLiteral("abc");
    lenient.sipExpire = QString();
    lenient.sipProxyEnable = 0;
    lenient.sipProxyServer = QStringLiteral("127.0.0.9");  // nothing listens there
    lenient.sipProxyPort = QStringLiteral("7");
    lenient = store(lenient);
    ZoneRecord notTrunk = sipZone("zone2");
    notTrunk.setFlag(ZoneRecord::FlagSipTrunk, false);
    notTrunk.setFlag(ZoneRecord::FlagFiles, true);
    notTrunk = store(notTrunk);
    sip->postReload();
    ASSERT_TRUE(waitForState(lenient, 2)) << "state " << sip->registrationState(lenient);
    EXPECT_TRUE(kamailio->log().contains("QAM-REGISTER zone1 expires=3600")) << qPrintable(kamailio->log());
    EXPECT_EQ(contactOf("zone1"), "sip:zone1@127.0.0.1:5080");

    struct Refused {
        const char* label;
        ZoneRecord zone;
    } refused[] = {
        {"no SIP trunk flag", notTrunk}, {"no id", sipZone("zone2")}, {"no server", [&] {
                                                                           ZoneRecord z = sipZone("zone2");
                                                                           z.id = 40;
                                                                           z.sipServer = QStringLiteral("  ");
                                                                           return z;
                                                                       }()}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.label);
        EXPECT_FALSE(sip->registerZone(r.zone));
        EXPECT_EQ(sip->registrationState(r.zone), 0);
    }
    EXPECT_FALSE(kamailio->hasBinding("zone2"));
}

// A new SIP port (the program's restart of the SIP trunk): the stack listens there, the old binding
// is removed and every account registers again with the new contact.
TEST_F(SipTrunkTest, PortChangeRestartsTheStackAndRegistersAgain) {
    const ZoneRecord zone = store(sipZone("zone1"));
    sip->postReload();
    ASSERT_TRUE(waitForState(zone, 2));
    EXPECT_EQ(contactOf("zone1"), "sip:zone1@127.0.0.1:5080");
    // What the program does when the options dialog changes the port.
    ASSERT_TRUE(ProcessServices::restartSipTrunk(5090));
    EXPECT_EQ(sip->localPort(), 5090);
    ASSERT_TRUE(waitForState(zone, 2));
    ASSERT_TRUE(qamtest::waitUntil([&] { return contactOf("zone1") == "sip:zone1@127.0.0.1:5090"; }, 10000))
        << qPrintable(kamailio->locationDump());
    EXPECT_FALSE(kamailio->locationDump().contains(":5080")) << "the old binding stays";
}

// The zone editor changes the account: the old one is unregistered, the new one registered;
// clearing the SIP trunk flag unregisters and registers nothing.
TEST_F(SipTrunkTest, ZoneEditorChangesMoveTheRegistration) {
    const ZoneRecord before = store(sipZone("zone1"));
    sip->postReload();
    ASSERT_TRUE(waitForState(before, 2));
    ZoneRecord after = before;
    after.sipAccount = QStringLiteral("zone2");
    EXPECT_TRUE(sip->updateZone(before, after));
    ASSERT_TRUE(waitForState(after, 2));
    ASSERT_TRUE(qamtest::waitUntil([&] { return !kamailio->hasBinding("zone1"); }, 10000));
    EXPECT_TRUE(kamailio->hasBinding("zone2"));

    ZoneRecord off = after;
    off.setFlag(ZoneRecord::FlagSipTrunk, false);
    EXPECT_FALSE(sip->updateZone(after, off));
    ASSERT_TRUE(qamtest::waitUntil([&] { return !kamailio->hasBinding("zone2"); }, 10000));
    ASSERT_TRUE(waitForState(after, 0));
}

// The zone window adds a SIP trunk zone: its account registers at once, not at the next start;
// deleting the zone drops the registration, so no call reaches a zone nobody hears.
TEST_F(SipTrunkTest, ZonesAddedAndDeletedInTheWindowRegisterAndUnregisterAtOnce) {
    ZoneWindowController control(ZoneManager::instance());
    ZoneRecord zone = sipZone("zone1");
    int id = -1;
    ASSERT_TRUE(control.addZone(zone, &id));
    ASSERT_GE(id, 0);
    zone.id = id;
    ASSERT_TRUE(waitForState(zone, 2)) << "state " << sip->registrationState(zone);
    EXPECT_TRUE(kamailio->hasBinding("zone1"));

    ASSERT_TRUE(control.deleteZone(zone));
    ASSERT_TRUE(qamtest::waitUntil([&] { return !kamailio->hasBinding("zone1"); }, 10000))
        << qPrintable(kamailio->locationDump());
    EXPECT_TRUE(waitForState(zone, 0));
}
