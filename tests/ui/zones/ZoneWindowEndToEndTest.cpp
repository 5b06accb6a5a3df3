// The zone window as a user meets it: the program runs under a virtual X server in one network
// namespace and is driven over the accessibility bus (as a screen reader does); a playlist zone is
// added through "Add RTP", started from its list row, received as multicast in the other namespace
// and decoded, then stopped; an announcement zone is set up with its text, voice and talk chime.

#include <gtest/gtest.h>

#include <unistd.h>

#include "AtspiDriverSupport.h"
#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "zones/store/SqliteStore.h"

using namespace qamtest;

TEST(ZoneWindowEndToEnd, PlaylistZoneAddedStartedReceivedAndStopped) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("Xvfb");
    QAM_REQUIRE_TOOL("dbus-run-session");
    QAM_REQUIRE_TOOL("sox");
    QAM_REQUIRE_ATSPI();

    uitest::DriverSession session;
    ASSERT_TRUE(session.ok());
    const QString tone = session.filePath(QStringLiteral("tone 1k.mp3"));
    ASSERT_TRUE(soxTone(tone, {1000.0, 20.0, 44100, 1, 0.5}));

    NetNamespacePair net;
    ASSERT_TRUE(net.ok()) << net.error().toStdString();
    ASSERT_TRUE(net.addHostMulticastRoute());
    const QString group = QStringLiteral("239.255.77.%1").arg(getpid() % 200 + 1);
    const int port = 6000 + 2 * (getpid() % 1000);
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << receiver.error().toStdString();

    const QString stopFlag = session.filePath(QStringLiteral("stop"));
    const QString quitFlag = session.filePath(QStringLiteral("quit"));
    ASSERT_TRUE(
        session.start(QStringLiteral("zone_window_driver.py"),
                      {QStringLiteral("--zone"), QStringLiteral("Hall E2E"), QStringLiteral("--address"),
                       QStringLiteral("%1:%2").arg(group).arg(port), QStringLiteral("--file"), tone,
                       QStringLiteral("--stop-flag"), stopFlag, QStringLiteral("--quit-flag"), quitFlag},
                      QStringLiteral("1400x900"), net.host()));
    ChildProcess& driver = session.driver();
    const auto explain = [&] { return session.explain(); };
    ASSERT_TRUE(driver.waitForLine(QStringLiteral("zone started"), 150000)) << explain();

    // What the zone sends: MP3 (the add dialog's first codec) carrying the 1 kHz tone.
    ASSERT_TRUE(receiver.waitForPackets(150, 20000)) << receiver.count() << " packets\n" << explain();
    PayloadDecoder decoder(14);
    ASSERT_TRUE(decoder.ok());
    for (const ReceivedRtp& packet : receiver.packets()) {
        EXPECT_EQ(packet.header.payloadType, 14);
        decoder.decode(packet.payload);
    }
    const DecodedAudio& audio = decoder.audio();
    ASSERT_GT(audio.seconds(), 2.0);
    const std::vector<float> middle = audio.slice(0.5, 1.5);
    EXPECT_NEAR(dominantFrequency(middle, audio.sampleRate), 1000.0, 5.0);
    EXPECT_GT(rms(middle), 0.1);

    ASSERT_TRUE(writeFile(stopFlag, QByteArray("stop")));
    ASSERT_TRUE(driver.waitForLine(QStringLiteral("zone stopped"), 60000)) << explain();
    EXPECT_TRUE(receiver.waitForEnd(1000, 10000));
    EXPECT_TRUE(receiver.hasRtcpType(203)) << "no RTCP BYE when the zone stopped";

    // The zone is stored as entered.
    ASSERT_TRUE(writeFile(quitFlag, QByteArray("quit")));
    EXPECT_EQ(driver.waitForExit(60000), 0) << explain();
    QString zones;
    sh(QStringLiteral("QUORVA_DATA_DIR=%1 %2/quorvactl zone list --json").arg(session.data(), binDir()),
       &zones);
    EXPECT_TRUE(zones.contains(QStringLiteral("Hall E2E"))) << zones.toStdString();
    EXPECT_TRUE(zones.contains(QStringLiteral("%1:%2").arg(group).arg(port))) << zones.toStdString();
}

// An announcement zone set up through "Add RTP" over the accessibility bus: its text, a voice picked
// from the installed voices and a talk chime from the bell sounds are what the database row holds.
TEST(ZoneWindowEndToEnd, AnnouncementZoneAddedWithTextVoiceAndChime) {
    QAM_REQUIRE_TOOL("Xvfb");
    QAM_REQUIRE_TOOL("dbus-run-session");
    QAM_REQUIRE_TOOL("xdotool");
    QAM_REQUIRE_ATSPI();

    uitest::DriverSession session;
    ASSERT_TRUE(session.ok());
    const QString text = QStringLiteral("请注意，图书馆十分钟后关闭。");
    ASSERT_TRUE(session.start(
        QStringLiteral("zone_announcement_driver.py"),
        {QStringLiteral("--zone"), QStringLiteral("Library"), QStringLiteral("--address"),
         QStringLiteral("239.255.78.2:6010"), QStringLiteral("--text"), text, QStringLiteral("--voice"),
         QStringLiteral("zh"), QStringLiteral("--chime"), QStringLiteral("Ding Dong.mp3")},
        QStringLiteral("1400x900")));
    ChildProcess& driver = session.driver();
    ASSERT_TRUE(driver.waitForLine(QStringLiteral("zone added"), 150000)) << session.explain();
    EXPECT_EQ(driver.waitForExit(60000), 0) << session.explain();

    SqliteStore store;
    ASSERT_TRUE(store.open(session.data() + QStringLiteral("/Database/RTP.db"), QStringLiteral("e2e-check")));
    const QList<QVariantMap> rows = store.select(
        QStringLiteral("select name, flags, announceText, announceVoice, talkChime from RTP"), {});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value("name").toString().toStdString(), "Library");
    EXPECT_EQ(rows[0].value("flags").toInt(), 0x2000);
    EXPECT_EQ(rows[0].value("announceText").toString(), text);
    EXPECT_EQ(rows[0].value("announceVoice").toString().toStdString(), "zh");
    EXPECT_EQ(rows[0].value("talkChime").toString().toStdString(), "Ding Dong.mp3");
}
