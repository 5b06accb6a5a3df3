// Live announcements through the zone manager, end to end: a talker pushes 20 ms PCM frames of a tone
// into a LiveAudioInput in real time; the zones send multicast from one network namespace and the
// tones are decoded from their groups in another. The live source is heard above the programme (after a
// chime when one is asked for), the programme comes back when the input ends (stopped or quiet), a zone
// carries one live source at a time and a take-over moves it.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "AudioTestSupport.h"
#include "LiveTalker.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "core/RDLog.h"
#include "media/LiveAudioInput.h"
#include "zones/manager/ZoneManager.h"
#include "zones/sources/ZoneLiveSource.h"
#include "zones/store/ZoneStore.h"

using namespace qamtest;

namespace {

constexpr const char* kGroupA = "239.255.43.21";
constexpr const char* kGroupB = "239.255.43.22";
constexpr int kPortA = 17030;
constexpr int kPortB = 17032;  // each receiver holds its port pair alone
constexpr double kChimeHz = 1500;
constexpr double kChimeSeconds = 2.5;  // longer than the input's quiet time

class ZoneLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        QAM_REQUIRE_TOOL("ip");
        ASSERT_TRUE(net.ok()) << qPrintable(net.error());
        ASSERT_TRUE(receiverA.start(kPortA, kGroupA, net.devIf(), net.dev()))
            << qPrintable(receiverA.error());
        ASSERT_TRUE(receiverB.start(kPortB, kGroupB, net.devIf(), net.dev()))
            << qPrintable(receiverB.error());
        ASSERT_TRUE(dir.isValid());
        logPath = dir.filePath("run.log");
        ASSERT_TRUE(openLogFile(logPath));
        ASSERT_TRUE(database.open(dir.filePath("zones.db"), QStringLiteral("zone-live-test")));
        ASSERT_TRUE(QDir().mkpath(dir.filePath("sounds")));
        ASSERT_TRUE(writeToneWav(dir.filePath("sounds/chime.wav"), {kChimeHz, kChimeSeconds, 22050, 1, 0.5}));
        ASSERT_TRUE(writeFile(dir.filePath("sounds/notes.wav"), "not a sound"));
        // A sound file outside the folder, and links to it and to a sound inside.
        ASSERT_TRUE(writeToneWav(dir.filePath("outside.wav"), {kChimeHz, kChimeSeconds, 22050, 1, 0.5}));
        ASSERT_TRUE(QFile::link(dir.filePath("outside.wav"), dir.filePath("sounds/escape.wav")));
        ASSERT_TRUE(QFile::link(dir.filePath("sounds/chime.wav"), dir.filePath("sounds/linked.wav")));
        ZoneManager::Options options;
        options.database = &database;
        options.runScheduler = false;
        options.soundsFolder = dir.filePath("sounds");
        manager = std::make_unique<ZoneManager>(options);
        manager->setMulticastInterface(net.hostIf());
        const QString programme = dir.filePath("programme.wav");
        ASSERT_TRUE(writeToneWav(programme, {400, 10.0, 8000, 1, 0.5}));
        zoneA = addZone("hall", kGroupA, kPortA, programme);
        zoneB = addZone("yard", kGroupB, kPortB, programme);
        manager->loadZones();
    }
    void TearDown() override {
        manager.reset();
        closeLogFile();
    }
    int addZone(const QString& name, const QString& group, int port, const QString& file) {
        ZoneRecord zone;
        zone.name = name;
        zone.address = QStringLiteral("%1:%2").arg(group).arg(port);
        zone.codec = zoneCodec();
        zone.setFileList({file});
        zone.filesLoops = -1;
        zone.setFlag(ZoneRecord::FlagFiles, true);
        int id = -1;
        EXPECT_TRUE(manager->addZone(zone, &id));
        return id;
    }
    virtual int zoneCodec() const { return 0; }
    double recentFrequency(const RtpTestReceiver& receiver, double seconds) const {
        return qamtest::recentFrequency(receiver, zoneCodec(), seconds);
    }
    // Waits until the last `seconds` of the group carry frequency (within 10 Hz).
    bool waitForTone(const RtpTestReceiver& receiver, double frequency, int timeoutMs, double seconds = 0.5) {
        return waitForRecentTone(receiver, zoneCodec(), frequency, timeoutMs, seconds);
    }
    // Zone sockets are born in the sending namespace.
    bool startProgramme(int id) {
        ScopedNetns inside(net.host());
        return inside.ok() && manager->startZoneById(id, ZoneRunState::ByUser);
    }
    ZoneLiveResult talk(const QList<int>& zones, const QString& owner, Talker& talker, bool takeOver = false,
                        ZoneLiveChime chime = ZoneLiveChime::None, const QString& chimeName = QString()) {
        ZoneLiveRequest request;
        request.zoneIds = zones;
        request.owner = owner;
        request.origin = QStringLiteral("192.0.2.7");
        request.takeOver = takeOver;
        request.chime = chime;
        request.chimeName = chimeName;
        request.feed = std::make_shared<ZoneLiveFeed>(talker.input(), QStringLiteral("Talk ") + owner);
        feeds[owner] = request.feed;
        ScopedNetns inside(net.host());
        return manager->liveVoices().begin(request);
    }
    QString logText() {
        closeLogFile();
        const QString text = readText(logPath);
        openLogFile(dir.filePath("more.log"));
        return text;
    }

    NetNamespacePair net;
    RtpTestReceiver receiverA;
    RtpTestReceiver receiverB;
    QTemporaryDir dir;
    QString logPath;
    ZoneStore database;
    std::unique_ptr<ZoneManager> manager;
    int zoneA = -1;
    int zoneB = -1;
    std::map<QString, std::shared_ptr<ZoneLiveFeed>> feeds;  // the last one of each owner
};

struct CodecCase {
    const char* name;
    int codec;
};

void PrintTo(const CodecCase& c, std::ostream* out) {
    *out << c.name;
}

class ZoneLiveCodecTest : public ZoneLiveTest, public ::testing::WithParamInterface<CodecCase> {
protected:
    int zoneCodec() const override { return GetParam().codec; }
};

}  // namespace

// One talk on a zone with a programme and on a zone at rest: both carry the talk; when the talker
// stops, the programme comes back on the first and the second stops.
TEST_P(ZoneLiveCodecTest, TalkAboveTheProgrammeThenTheProgrammeAgain) {
    ASSERT_TRUE(startProgramme(zoneA));
    ASSERT_TRUE(waitForTone(receiverA, 400, 5000));
    Talker alice(1000);
    alice.startSending();
    const ZoneLiveResult result = talk({zoneA, zoneB}, "alice", alice);
    ASSERT_TRUE(result.ok()) << qPrintable(result.error);
    EXPECT_EQ(result.zoneIds, (QList<int>{zoneA, zoneB}));
    EXPECT_TRUE(waitForTone(receiverA, 1000, 3000)) << recentFrequency(receiverA, 0.5);
    EXPECT_TRUE(waitForTone(receiverB, 1000, 3000)) << recentFrequency(receiverB, 0.5);
    EXPECT_EQ(manager->liveVoices().holder(zoneA), "alice");
    EXPECT_EQ(manager->runState(zoneA).mode, ZoneRunState::ByUser);
    EXPECT_EQ(manager->runState(zoneB).mode, ZoneRunState::ByLive);
    EXPECT_EQ(manager->runState(zoneB).kind, ZoneRunState::Live);
    EXPECT_TRUE(waitUntil([&] { return manager->zoneLevels(zoneA).source == "Talk alice"; }, 1000))
        << qPrintable(manager->zoneLevels(zoneA).source);

    alice.finish();
    EXPECT_TRUE(waitForTone(receiverA, 400, 3000)) << recentFrequency(receiverA, 0.5);
    EXPECT_TRUE(waitUntil([&] { return !manager->isRunning(zoneB); }, 3000));
    EXPECT_TRUE(manager->isRunning(zoneA));
    EXPECT_TRUE(waitUntil([&] { return manager->liveVoices().holder(zoneA).isEmpty(); }, 3000));
    EXPECT_TRUE(manager->liveVoices().holder(zoneB).isEmpty());
    EXPECT_EQ(feeds["alice"]->endCause(), ZoneLiveFeed::EndCause::InputEnded);
    const QString log = logText();
    EXPECT_TRUE(
        log.contains(QStringLiteral("live announcement %1 by \"alice\" from 192.0.2.7 on zones %2, %3\n")
                         .arg(result.token)
                         .arg(zoneA)
                         .arg(zoneB)))
        << qPrintable(log);
    EXPECT_TRUE(
        log.contains(QStringLiteral("on zones %1, %2 ended (its input ended) after").arg(zoneA).arg(zoneB)))
        << qPrintable(log);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ZoneLiveCodecTest,
                         ::testing::Values(CodecCase{"PCMU", 0}, CodecCase{"G722", 9}, CodecCase{"MPA", 14}),
                         [](const auto& info) { return std::string(info.param.name); });

// A zone carries one live source: a second request is refused with who holds it and changes nothing;
// a take-over moves the zone to the new talker (the old one, left without zones, is aborted); ending
// it brings the programme back.
TEST_F(ZoneLiveTest, SecondTalkIsRefusedUnlessItTakesOver) {
    ASSERT_TRUE(startProgramme(zoneA));
    Talker alice(1000);
    alice.startSending();
    const ZoneLiveResult first = talk({zoneA}, "alice", alice);
    ASSERT_TRUE(first.ok()) << qPrintable(first.error);
    ASSERT_TRUE(waitForTone(receiverA, 1000, 3000));

    Talker bob(700);
    bob.startSending();
    const ZoneLiveResult refused = talk({zoneB, zoneA}, "bob", bob);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.busyZoneIds, QList<int>{zoneA});
    EXPECT_EQ(refused.holder, "alice");
    EXPECT_TRUE(refused.error.contains("alice")) << qPrintable(refused.error);
    EXPECT_FALSE(manager->isRunning(zoneB)) << "a refused talk starts nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_NEAR(recentFrequency(receiverA, 0.5), 1000, 10);
    EXPECT_EQ(manager->liveVoices().holder(zoneA), "alice");

    const ZoneLiveResult taken = talk({zoneA}, "bob", bob, true);
    ASSERT_TRUE(taken.ok()) << qPrintable(taken.error);
    EXPECT_EQ(taken.busyZoneIds, QList<int>{zoneA});
    EXPECT_TRUE(waitForTone(receiverA, 700, 3000)) << recentFrequency(receiverA, 0.5);
    EXPECT_EQ(manager->liveVoices().holder(zoneA), "bob");
    EXPECT_EQ(alice.input()->endReason(), LiveAudioInput::EndReason::Aborted);
    EXPECT_EQ(feeds["alice"]->endCause(), ZoneLiveFeed::EndCause::TakenOver);

    manager->liveVoices().end(taken.token);
    EXPECT_EQ(feeds["bob"]->endCause(), ZoneLiveFeed::EndCause::Owner);
    EXPECT_EQ(bob.input()->endReason(), LiveAudioInput::EndReason::Aborted) << "its talker learns it";
    EXPECT_TRUE(waitForTone(receiverA, 400, 3000)) << recentFrequency(receiverA, 0.5);
    EXPECT_TRUE(manager->liveVoices().holder(zoneA).isEmpty());
    EXPECT_TRUE(manager->isRunning(zoneA));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("refused: zones %1 carry the one of \"alice\"").arg(zoneA)))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(
        QStringLiteral("zone %1: \"bob\" takes over the live announcement of \"alice\"").arg(zoneA)))
        << qPrintable(log);
    EXPECT_TRUE(
        log.contains(QStringLiteral("by \"alice\" from 192.0.2.7 on zones %1 ended (taken over)").arg(zoneA)))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(
        QStringLiteral("by \"bob\" from 192.0.2.7 on zones %1 ended (ended by its owner)").arg(zoneA)))
        << qPrintable(log);
}

// A talker that goes silent (a closed laptop) holds the zone no longer than the input's quiet time.
TEST_F(ZoneLiveTest, QuietInputEndsTheTalk) {
    ASSERT_TRUE(startProgramme(zoneA));
    Talker alice(1000);
    alice.startSending();
    ASSERT_TRUE(talk({zoneA}, "alice", alice).ok());
    ASSERT_TRUE(waitForTone(receiverA, 1000, 3000));
    alice.stopSending();
    const int64_t silentFrom = alice.lastFrameUs();
    ASSERT_TRUE(waitForTone(receiverA, 400, 5000, 0.3)) << recentFrequency(receiverA, 0.3);
    const double heldSeconds = (RtpTestReceiver::nowUs() - silentFrom) / 1e6;
    EXPECT_GE(heldSeconds, 1.9) << "ended before the quiet time";
    EXPECT_LE(heldSeconds, 3.5);
    EXPECT_EQ(alice.input()->endReason(), LiveAudioInput::EndReason::Quiet);
    EXPECT_EQ(feeds["alice"]->endCause(), ZoneLiveFeed::EndCause::InputEnded);
    EXPECT_TRUE(waitUntil([&] { return manager->liveVoices().holder(zoneA).isEmpty(); }, 2000));
}

// Requests that cannot go on the air are refused whole, with a reason, and start nothing.
TEST_F(ZoneLiveTest, BadRequestsAreRefused) {
    Talker alice(1000);
    const ZoneLiveResult unknown = talk({9999, zoneB, 9998, 9999}, "alice", alice);
    EXPECT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.unknownZoneIds, (QList<int>{9999, 9998}));
    EXPECT_TRUE(unknown.error.contains("9999, 9998")) << qPrintable(unknown.error);
    EXPECT_FALSE(talk({}, "alice", alice).ok());
    ZoneLiveRequest noInput;
    noInput.zoneIds = {zoneB};
    EXPECT_FALSE(manager->liveVoices().begin(noInput).ok());
    EXPECT_FALSE(manager->isRunning(zoneB));
    EXPECT_TRUE(manager->liveVoices().holder(zoneB).isEmpty());
}

// Stopping a zone takes its live source with it; a talk left without zones ends and its talker learns.
TEST_F(ZoneLiveTest, StoppingTheZoneEndsItsTalk) {
    ASSERT_TRUE(startProgramme(zoneA));
    Talker alice(1000);
    alice.startSending();
    ASSERT_TRUE(talk({zoneA}, "alice", alice).ok());
    ASSERT_TRUE(waitForTone(receiverA, 1000, 3000));
    manager->stopZone(zoneA);
    EXPECT_TRUE(manager->liveVoices().holder(zoneA).isEmpty());
    EXPECT_EQ(alice.input()->endReason(), LiveAudioInput::EndReason::Aborted);
    EXPECT_EQ(feeds["alice"]->endCause(), ZoneLiveFeed::EndCause::ZonesStopped);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("on zones %1 ended (its zones stopped)").arg(zoneA)))
        << qPrintable(log);
}

// A chime plays before the talk: first the chime's tone, then the talker's, then the programme. The
// talker may send during the chime (the input drops back instead of queueing behind it) or wait for
// it to end (which is not taken for a quiet talker, though the chime outlasts the quiet time).
TEST_F(ZoneLiveTest, ChimeThenTheTalkThenTheProgramme) {
    ASSERT_TRUE(startProgramme(zoneA));
    struct Case {
        const char* name;
        bool waitsForChime;
    };
    for (const Case& c : {Case{"sends at once", false}, Case{"waits for the chime", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitForTone(receiverA, 400, 5000));
        Talker alice(1000);
        if (!c.waitsForChime) {
            alice.startSending();
        }
        const ZoneLiveResult result = talk({zoneA}, "alice", alice, false, ZoneLiveChime::Named, "chime.wav");
        ASSERT_TRUE(result.ok()) << qPrintable(result.error);
        EXPECT_NEAR(result.chimeMs, kChimeSeconds * 1000, 30);
        const int64_t begun = RtpTestReceiver::nowUs();
        bool sending = !c.waitsForChime;
        double chimeHeardAt = -1.0;
        double talkHeardAt = -1.0;
        ASSERT_TRUE(waitUntil(
            [&] {
                const double elapsed = (RtpTestReceiver::nowUs() - begun) / 1e6;
                if (!sending && elapsed * 1000 >= result.chimeMs) {
                    alice.startSending();
                    sending = true;
                }
                const double heard = recentFrequency(receiverA, 0.3);
                if (chimeHeardAt < 0 && std::abs(heard - kChimeHz) < 10) {
                    chimeHeardAt = elapsed;
                }
                if (std::abs(heard - 1000) < 10) {
                    talkHeardAt = elapsed;
                }
                return talkHeardAt >= 0;
            },
            8000))
            << recentFrequency(receiverA, 0.3);
        EXPECT_GE(chimeHeardAt, 0.0) << "no chime";
        EXPECT_LT(chimeHeardAt, talkHeardAt) << "the talk came before the chime";
        EXPECT_GE(talkHeardAt, kChimeSeconds - 0.2) << "the talk cut the chime short";
        EXPECT_LE(talkHeardAt, kChimeSeconds + 1.5) << "the talk came late after the chime";
        if (!c.waitsForChime) {
            EXPECT_GT(alice.input()->stats().overflowDropped, 0) << "frames sent during the chime piled up";
        }
        alice.finish();
        EXPECT_TRUE(waitForTone(receiverA, 400, 3000)) << recentFrequency(receiverA, 0.5);
        EXPECT_EQ(alice.input()->endReason(), LiveAudioInput::EndReason::Stopped);
        ASSERT_TRUE(waitUntil([&] { return manager->liveVoices().holder(zoneA).isEmpty(); }, 3000));
    }
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("on zones %1 after a chime of").arg(zoneA))) << qPrintable(log);
}

// A named chime that is not a playable bell sound refuses the whole request; the zone's own chime of a
// zone without one is no chime at all.
TEST_F(ZoneLiveTest, ChimesThatCannotPlayAreRefused) {
    Talker alice(1000);
    struct Case {
        QString name;
        const char* why;
    };
    const Case cases[] = {
        {QStringLiteral("../sounds/chime.wav"), "folder"},
        {QStringLiteral("missing.wav"), "no such bell sound"},
        {QStringLiteral("escape.wav"), "a link out of the bell sounds folder"},
        {QStringLiteral("notes.wav"), "not a sound file"},
        {QString(), "no file"},
        {QString(256, QLatin1Char('a')), "255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.left(40).toStdString());
        const ZoneLiveResult result = talk({zoneB}, "alice", alice, false, ZoneLiveChime::Named, c.name);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.badChime);
        EXPECT_TRUE(result.error.contains(QLatin1String(c.why))) << qPrintable(result.error);
        EXPECT_FALSE(manager->isRunning(zoneB));
        EXPECT_TRUE(manager->liveVoices().holder(zoneB).isEmpty());
    }
    const ZoneLiveResult own = talk({zoneB}, "alice", alice, false, ZoneLiveChime::ZoneOwn);
    ASSERT_TRUE(own.ok()) << qPrintable(own.error);
    EXPECT_EQ(own.chimeMs, 0);
    manager->liveVoices().end(own.token);
    ASSERT_TRUE(waitUntil([&] { return manager->liveVoices().holder(zoneB).isEmpty(); }, 3000));

    // The zone's own chime is the one its record names.
    ZoneRecord record;
    for (const ZoneEntry& entry : manager->loadZones()) {
        if (entry.zone.id == zoneB) {
            record = entry.zone;
        }
    }
    ASSERT_EQ(record.id, zoneB);
    record.talkChime = QStringLiteral("chime.wav");
    ASSERT_TRUE(manager->updateZone(record));
    manager->loadZones();
    Talker bob(1000);
    const ZoneLiveResult withChime = talk({zoneB}, "bob", bob, false, ZoneLiveChime::ZoneOwn);
    ASSERT_TRUE(withChime.ok()) << qPrintable(withChime.error);
    EXPECT_NEAR(withChime.chimeMs, kChimeSeconds * 1000, 30);
    manager->liveVoices().end(withChime.token);
    ASSERT_TRUE(waitUntil([&] { return manager->liveVoices().holder(zoneB).isEmpty(); }, 3000));

    // A link that stays inside the folder is a bell sound like any other.
    Talker carol(1000);
    const ZoneLiveResult linked =
        talk({zoneB}, "carol", carol, false, ZoneLiveChime::Named, QStringLiteral("linked.wav"));
    ASSERT_TRUE(linked.ok()) << qPrintable(linked.error);
    EXPECT_NEAR(linked.chimeMs, kChimeSeconds * 1000, 30);
}
