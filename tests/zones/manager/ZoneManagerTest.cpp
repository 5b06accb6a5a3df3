// The zone manager on a real SQLite file and real RTP on loopback: one broadcaster per zone, zones
// that end are stopped by a queued stop, stopAllZones, refusals that leave nothing behind, sound and
// stream zones, a missing or broken database, and the scheduler driven by an injected clock.

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "AudioTestSupport.h"
#include "HttpStreamServer.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "core/RDLog.h"
#include "zones/manager/ZoneManager.h"
#include "zones/store/ZoneStore.h"

using namespace qamtest;

namespace {

// Keeps every Qt message of the process (the engine's debug lines) while it exists.
class MessageCapture {
public:
    MessageCapture() {
        s_self = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QStringList messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    bool contains(const QString& text) { return messages().join('\n').contains(text); }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (MessageCapture* self = s_self) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_messages.append(message);
        }
    }
    static inline MessageCapture* s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    std::mutex m_mutex;
    QStringList m_messages;
};

// Records the run states the observer is shown, in order.
class ChangeObserver : public ZoneManagerObserver {
public:
    void onZonesChanged(ZoneManager* manager) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(manager->runStates());
    }
    std::vector<QMap<int, ZoneRunState>> seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::vector<QMap<int, ZoneRunState>> m_seen;
};

// The scheduler's clock, moved by the test. stepTo returns once a whole scheduler pass has seen the
// new time.
class SteppedClock {
public:
    QDateTime now() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_reads[std::this_thread::get_id()];
        m_condition.notify_all();
        return m_now;
    }
    void set(const QDateTime& time) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = time;
    }
    bool stepTo(const QDateTime& time) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_now = time;
        m_reads.clear();
        // The timer thread reads the clock at the start of each pass: three reads by one thread mean
        // at least one pass ran from start to end with this time.
        return m_condition.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& [thread, reads] : m_reads) {
                if (reads >= 3) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    QDateTime m_now;
    std::map<std::thread::id, int> m_reads;
};

class ZoneManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        logPath = dir.filePath("run.log");
        ASSERT_TRUE(openLogFile(logPath));
        dbPath = dir.filePath("RTP.db");
        ASSERT_TRUE(database.open(dbPath, QStringLiteral("rtp-manager-test")));
        port = receiver.startOnFreePort();
        ASSERT_GT(port, 0) << qPrintable(receiver.error());
    }
    void TearDown() override {
        manager.reset();
        closeLogFile();
    }
    void makeManager(ZoneManager::Clock clock = {}, bool scheduler = false, ZoneStore* db = nullptr) {
        ZoneManager::Options options;
        options.database = db ? db : &database;
        options.runScheduler = scheduler;
        options.clock = std::move(clock);
        options.schedulerPeriodMs = 2;
        manager = std::make_unique<ZoneManager>(options);
    }
    QString logText() {
        closeLogFile();
        return readText(logPath);
    }
    QString tone(const QString& name, double frequency, double seconds) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeToneWav(path, {frequency, seconds, 8000, 1, 0.5}));
        return path;
    }
    ZoneRecord playlistZone(const QString& name, const QStringList& files, int loops) {
        ZoneRecord zone;
        zone.name = name;
        zone.address = QStringLiteral("127.0.0.1:%1").arg(port);
        zone.codec = 0;
        zone.setFileList(files);
        zone.filesLoops = loops;
        zone.setFlag(ZoneRecord::FlagFiles, true);
        return zone;
    }
    // Stores zone and reloads the list; returns the stored record.
    ZoneRecord store(ZoneRecord zone) {
        int id = -1;
        EXPECT_TRUE(manager->addZone(zone, &id));
        zone.id = id;
        manager->loadZones();
        return zone;
    }
    QTemporaryDir dir;
    QString logPath;
    QString dbPath;
    ZoneStore database;
    RtpTestReceiver receiver;
    int port = 0;
    // Read by the manager's scheduler thread: declared before the manager, so that it outlives it.
    SteppedClock steppedClock;
    std::unique_ptr<ZoneManager> manager;
};

}  // namespace

// Starting a running zone again is a success that changes nothing: one broadcaster, one stream.
TEST_F(ZoneManagerTest, TwoStartsGiveOneBroadcaster) {
    makeManager();
    const ZoneRecord zone = store(playlistZone("hall", {tone("a.wav", 440, 0.5)}, -1));
    ASSERT_TRUE(manager->startZoneById(zone.id, ZoneRunState::ByUser));
    const QDateTime startedAt = manager->runState(zone.id).startedAt;
    EXPECT_TRUE(manager->startZone(zone, ZoneRunState::ByScheduler));
    EXPECT_EQ(manager->runStates().size(), 1);
    EXPECT_EQ(manager->runState(zone.id).mode, ZoneRunState::ByUser);
    EXPECT_EQ(manager->runState(zone.id).startedAt, startedAt);
    ASSERT_TRUE(receiver.waitForPackets(40, 5000));
    manager->stopZone(zone.id);
    EXPECT_FALSE(manager->isRunning(zone.id));
    ASSERT_TRUE(receiver.waitForEnd(200, 3000));
    std::set<uint32_t> sources;
    for (const ReceivedRtp& p : receiver.packets()) {
        sources.insert(p.header.ssrc);
    }
    EXPECT_EQ(sources.size(), 1u);
}

// A playlist that plays to its end is stopped by a queued stop; the observer sees the current track
// move with each file and is told after the stop.
TEST_F(ZoneManagerTest, PlaylistZoneThatEndsIsStopped) {
    makeManager();
    ChangeObserver observer;
    manager->setObserver(&observer);
    const ZoneRecord zone =
        store(playlistZone("lobby", {tone("a.wav", 500, 0.3), tone("b.wav", 900, 0.3)}, 0));
    ASSERT_TRUE(manager->startZoneById(zone.id, ZoneRunState::ByUser));
    EXPECT_EQ(manager->runState(zone.id).kind, ZoneRunState::Playlist);
    ASSERT_TRUE(waitUntil([&] { return !manager->isRunning(zone.id); }, 10000)) << "never stopped";
    ASSERT_TRUE(waitUntil([&] { return manager->operationsIdle(); }, 5000));
    const auto seen = observer.seen();
    ASSERT_FALSE(seen.empty());
    bool sawSecondTrack = false;
    for (const auto& states : seen) {
        sawSecondTrack = sawSecondTrack || (states.contains(zone.id) && states[zone.id].currentTrack == 1);
    }
    EXPECT_TRUE(sawSecondTrack);
    EXPECT_FALSE(seen.back().contains(zone.id)) << "the last notice must show the zone stopped";
    EXPECT_NEAR(receiver.count() * 0.02, 0.6, 0.06);
    EXPECT_EQ(manager->lastStopReason(zone.id), ZoneStopReason::SourceEnded);
    EXPECT_TRUE(logText().contains(QStringLiteral("zone %1 stopped (source ended)").arg(zone.id)));
}

// stopAllZones stops zones of the list and, with a "map not clear" line, those no longer in it.
TEST_F(ZoneManagerTest, StopAllZonesAlsoStopsZonesLeftOutOfTheList) {
    makeManager();
    MessageCapture capture;
    const ZoneRecord kept = store(playlistZone("kept", {tone("a.wav", 500, 0.5)}, -1));
    ZoneRecord gone = playlistZone("gone", {tone("b.wav", 700, 0.5)}, -1);
    gone.address = QStringLiteral("127.0.0.1:%1").arg(port);
    gone = store(gone);
    ASSERT_TRUE(manager->startZoneById(kept.id, ZoneRunState::ByUser));
    ASSERT_TRUE(manager->startZoneById(gone.id, ZoneRunState::ByUser));
    ASSERT_TRUE(manager->deleteZone(gone));
    ASSERT_EQ(manager->loadZones().size(), 1);
    EXPECT_TRUE(manager->isRunning(gone.id));
    ASSERT_TRUE(receiver.waitForPackets(20, 5000));
    manager->stopAllZones();
    EXPECT_TRUE(manager->runStates().isEmpty());
    EXPECT_TRUE(capture.contains("map not clear"));
    EXPECT_EQ(manager->lastStopReason(kept.id), ZoneStopReason::Shutdown);
    EXPECT_EQ(manager->lastStopReason(gone.id), ZoneStopReason::Shutdown);
    ASSERT_TRUE(receiver.waitForEnd(200, 3000));
    // With every running zone in the list there is nothing to report.
    const int lines = capture.messages().count(QStringLiteral("map not clear"));
    ASSERT_TRUE(manager->startZoneById(kept.id, ZoneRunState::ByUser));
    manager->stopAllZones();
    EXPECT_EQ(capture.messages().count(QStringLiteral("map not clear")), lines);
}

struct RefusalCase {
    const char* name;
    const char* address;  // %1: the receiver's port
    int flags;
    int mode;
    const char* logLine;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class ZoneManagerRefusalTest : public ZoneManagerTest, public ::testing::WithParamInterface<RefusalCase> {};

// Zones that cannot start are refused with a log line, and nothing of them is left running.
TEST_P(ZoneManagerRefusalTest, RefusedWithoutLeavingAnything) {
    const RefusalCase c = GetParam();
    makeManager();
    ChangeObserver observer;
    manager->setObserver(&observer);
    ZoneRecord zone = playlistZone("bad", {tone("a.wav", 500, 0.5)}, -1);
    zone.address = QString::fromLatin1(c.address).replace(QLatin1String("%1"), QString::number(port));
    zone.flags = c.flags;
    zone.streamUrl = QStringLiteral("http://127.0.0.1:1/x");
    zone = store(zone);
    EXPECT_FALSE(manager->startZoneById(zone.id, static_cast<ZoneStartMode>(c.mode)));
    EXPECT_FALSE(manager->isRunning(zone.id));
    EXPECT_TRUE(manager->runStates().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return manager->operationsIdle(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(receiver.count(), 0);
    EXPECT_TRUE(logText().contains(QString::fromLatin1(c.logLine))) << c.logLine;
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneManagerRefusalTest,
    ::testing::Values(
        RefusalCase{"NoPort", "239.255.1.1", ZoneRecord::FlagFiles, 0, "is not IP:port"},
        RefusalCase{"EmptyPort", "127.0.0.1:", ZoneRecord::FlagFiles, 0, "is not IP:port"},
        RefusalCase{"ThreeParts", "127.0.0.1:%1:1", ZoneRecord::FlagFiles, 0, "is not IP:port"},
        RefusalCase{"PortTooLarge", "127.0.0.1:70000", ZoneRecord::FlagFiles, 0, "is not IP:port"},
        RefusalCase{"NotAnAddress", "loudspeakers:%1", ZoneRecord::FlagFiles, 0, "start failure"},
        RefusalCase{"NoSourceBit", "127.0.0.1:%1", ZoneRecord::FlagScheduler | ZoneRecord::FlagSipTrunk, 0,
                    "no source selected"},
        // Capture comes first among the sources; a capture device that cannot be opened refuses the zone.
        RefusalCase{"CaptureDeviceMissing", "127.0.0.1:%1", ZoneRecord::FlagDevice | ZoneRecord::FlagFiles, 1,
                    "start readers 0, no read valid"},
        RefusalCase{"SipCallWithoutTrunk", "127.0.0.1:%1", ZoneRecord::FlagFiles, 2,
                    "is not a SIP trunk zone"},
        // Started for a call that its account does not have: nothing to carry.
        RefusalCase{"SipCallWithoutCall", "127.0.0.1:%1", ZoneRecord::FlagFiles | ZoneRecord::FlagSipTrunk, 2,
                    "no single call to put on the zone"},
        RefusalCase{"UnknownMode", "127.0.0.1:%1", ZoneRecord::FlagFiles, 7, "unknown start mode 7"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SoundCase {
    const char* name;
    int loopType;
    int duration;
    int loops;
    double seconds;  // of a 0.3 s sound
};

void PrintTo(const SoundCase& c, std::ostream* out) {
    *out << c.name;
}

class ZoneManagerSoundTest : public ZoneManagerTest, public ::testing::WithParamInterface<SoundCase> {};

// "Bell Ringing" zones: once, n times, for a duration; a count or duration of 0 rings once instead
// of forever. Each ends by itself and is stopped.
TEST_P(ZoneManagerSoundTest, BellRingsAsSetThenStops) {
    const SoundCase c = GetParam();
    makeManager();
    ZoneRecord zone;
    zone.name = "bell";
    zone.address = QStringLiteral("127.0.0.1:%1").arg(port);
    zone.flags = ZoneRecord::FlagSound;
    zone.soundPath = tone("bell.wav", 1200, 0.3);
    zone.soundLoopType = c.loopType;
    zone.soundDuration = c.duration;
    zone.soundLoops = c.loops;
    zone = store(zone);
    ASSERT_TRUE(manager->startZoneById(zone.id, ZoneRunState::ByUser));
    EXPECT_EQ(manager->runState(zone.id).kind, ZoneRunState::Bell);
    EXPECT_EQ(manager->runState(zone.id).currentTrack, -1);
    ASSERT_TRUE(waitUntil([&] { return !manager->isRunning(zone.id); }, 10000)) << "rings on";
    ASSERT_TRUE(receiver.waitForEnd(150, 3000));
    EXPECT_NEAR(receiver.count() * 0.02, c.seconds, 0.07);
}

INSTANTIATE_TEST_SUITE_P(Bells, ZoneManagerSoundTest,
                         ::testing::Values(SoundCase{"Once", 0, 0, 0, 0.3},
                                           SoundCase{"ThreeTimes", 2, 0, 3, 0.9},
                                           SoundCase{"ZeroTimes", 2, 0, 0, 0.3},
                                           SoundCase{"ForOneSecond", 1, 1, 0, 1.0},
                                           SoundCase{"ForZeroSeconds", 1, 0, 0, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A "Live Radio" zone plays its stream; one whose stream cannot be reached at start ends at once and
// is stopped by the manager.
TEST_F(ZoneManagerTest, StreamZones) {
    QAM_REQUIRE_TOOL("sox");
    makeManager();
    ChangeObserver observer;
    manager->setObserver(&observer);
    const QString mp3 = dir.filePath("radio.mp3");
    ASSERT_TRUE(soxTone(mp3, {660, 2.0, 44100, 2, 0.5}));
    QFile file(mp3);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    HttpStreamServer server;
    server.setContent(mp3FileStream(file.readAll(), 2.0));
    ASSERT_TRUE(server.start()) << qPrintable(server.error());

    ZoneRecord radio;
    radio.name = "radio";
    radio.address = QStringLiteral("127.0.0.1:%1").arg(port);
    radio.codec = 0;
    radio.flags = ZoneRecord::FlagStream;
    radio.streamUrl = server.url();
    radio = store(radio);
    ZoneRecord dead = radio;
    dead.name = "dead radio";
    HttpStreamServer closed;  // a port nobody listens on any more
    ASSERT_TRUE(closed.start());
    dead.streamUrl = closed.url();
    closed.kill();
    dead = store(dead);

    ASSERT_TRUE(manager->startZoneById(radio.id, ZoneRunState::ByUser));
    EXPECT_EQ(manager->runState(radio.id).kind, ZoneRunState::Stream);
    ASSERT_TRUE(receiver.waitForPackets(75, 10000));
    manager->stopZone(radio.id);
    EXPECT_EQ(manager->lastStopReason(radio.id), ZoneStopReason::User);
    ASSERT_TRUE(receiver.waitForEnd(200, 3000));
    PayloadDecoder decoder(0);
    for (const ReceivedRtp& p : receiver.packets()) {
        decoder.decode(p.payload);
    }
    EXPECT_NEAR(dominantFrequency(decoder.audio().slice(0.2, 1.0), decoder.audio().sampleRate), 660, 5);

    const int before = receiver.count();
    ASSERT_TRUE(manager->startZoneById(dead.id, ZoneRunState::ByUser));
    EXPECT_TRUE(waitUntil([&] { return !manager->isRunning(dead.id); }, 5000)) << "not stopped";
    ASSERT_TRUE(waitUntil([&] { return manager->operationsIdle(); }, 5000));
    EXPECT_FALSE(observer.seen().back().contains(dead.id));
    EXPECT_EQ(receiver.count(), before);
    EXPECT_EQ(manager->lastStopReason(dead.id), ZoneStopReason::Error) << "an unreachable stream is an error";
}

// Without a database every storage operation fails and nothing is written; zones can still run.
TEST_F(ZoneManagerTest, WithoutADatabaseStorageFails) {
    const QString otherDir = dir.filePath("elsewhere");
    qputenv("QUORVA_DATA_DIR", otherDir.toUtf8());
    ZoneManager::Options options;
    options.runScheduler = false;
    manager = std::make_unique<ZoneManager>(options);
    ZoneRecord zone = playlistZone("x", {tone("a.wav", 500, 0.2)}, 0);
    bool ok = true;
    EXPECT_TRUE(manager->loadZones(&ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(manager->addZone(zone));
    zone.id = 1;
    EXPECT_FALSE(manager->updateZone(zone));
    EXPECT_FALSE(manager->setSortIndex(1, 2));
    EXPECT_FALSE(manager->deleteZone(zone));
    EXPECT_FALSE(manager->startZoneById(1, ZoneRunState::ByUser)) << "no list without a database";
    EXPECT_TRUE(manager->startZone(zone, ZoneRunState::ByUser));
    EXPECT_TRUE(waitUntil([&] { return !manager->isRunning(1); }, 5000));
    EXPECT_FALSE(QFile::exists(otherDir + "/Database/RTP.db"));
    EXPECT_FALSE(QFile::exists(otherDir));
    qunsetenv("QUORVA_DATA_DIR");
    EXPECT_TRUE(logText().contains("no zone database"));
}

// The database file is destroyed under a running zone: statements fail and say so, the zones read
// before are kept, the zone plays on, and the manager still stops it cleanly.
TEST_F(ZoneManagerTest, DatabaseThatBreaksWhileZonesRun) {
    makeManager();
    const ZoneRecord zone = store(playlistZone("hall", {tone("a.wav", 500, 0.5)}, -1));
    ASSERT_TRUE(manager->startZoneById(zone.id, ZoneRunState::ByUser));
    ASSERT_TRUE(receiver.waitForPackets(10, 5000));
    ASSERT_TRUE(qamtest::writeFile(dbPath, QByteArray(8192, '\x5a')));
    bool ok = true;
    const QList<ZoneEntry> kept = manager->loadZones(&ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(kept.size(), 1) << "the zones read before were dropped";
    EXPECT_EQ(kept.first().zone.id, zone.id);
    EXPECT_TRUE(kept.first().state.running);
    EXPECT_EQ(manager->zones().size(), 1);
    EXPECT_FALSE(manager->addZone(playlistZone("new", {}, 0)));
    const int before = receiver.count();
    EXPECT_TRUE(receiver.waitForPackets(before + 10, 3000)) << "the zone stopped playing";
    EXPECT_TRUE(manager->isRunning(zone.id));
    manager->stopAllZones();
    EXPECT_FALSE(manager->isRunning(zone.id));
    EXPECT_TRUE(logText().contains("exec error"));
}

// The scheduler on an injected clock: a daily zone starts at 08:00 (by the scheduler) and stops at
// 08:01, once per day, and again the next day.
TEST_F(ZoneManagerTest, SchedulerStartsAndStopsOnItsClock) {
    MessageCapture capture;
    const QDateTime day(QDate(2024, 5, 6), QTime(7, 59, 50), Qt::UTC);
    steppedClock.set(day);
    makeManager([this] { return steppedClock.now(); }, true);
    ZoneRecord zone = playlistZone("morning", {tone("a.wav", 500, 0.5)}, -1);
    zone.setFlag(ZoneRecord::FlagScheduler, true);
    zone.eventRepeatType = ZoneRecord::RepeatDaily;
    zone.events = "0;08:00\n1;08:01\n";
    zone = store(zone);
    for (int d = 0; d < 2; ++d) {
        const QDateTime morning = day.addDays(d);
        ASSERT_TRUE(steppedClock.stepTo(morning));
        ASSERT_TRUE(waitUntil([&] { return manager->operationsIdle(); }, 5000));
        EXPECT_FALSE(manager->isRunning(zone.id)) << "started before its minute";
        ASSERT_TRUE(steppedClock.stepTo(morning.addSecs(15)));  // 08:00:05
        ASSERT_TRUE(waitUntil([&] { return manager->isRunning(zone.id); }, 5000)) << "day " << d;
        const ZoneRunState state = manager->runState(zone.id);
        EXPECT_EQ(state.mode, ZoneRunState::ByScheduler);
        EXPECT_EQ(state.startedAt, morning.addSecs(15));
        const int packets = receiver.count();
        ASSERT_TRUE(receiver.waitForPackets(packets + 10, 5000));
        // Stopped by hand within the minute: the scheduler does not start it again.
        manager->stopZone(zone.id);
        ASSERT_TRUE(steppedClock.stepTo(morning.addSecs(40)));
        ASSERT_TRUE(waitUntil([&] { return manager->operationsIdle(); }, 5000));
        EXPECT_FALSE(manager->isRunning(zone.id));
        ASSERT_TRUE(manager->startZoneById(zone.id, ZoneRunState::ByUser));
        ASSERT_TRUE(steppedClock.stepTo(morning.addSecs(75)));  // 08:01:05
        ASSERT_TRUE(waitUntil([&] { return !manager->isRunning(zone.id); }, 5000)) << "not stopped at 08:01";
        EXPECT_EQ(manager->lastStopReason(zone.id), ZoneStopReason::Schedule);
    }
    // The debug lines of each firing event.
    const QStringList messages = capture.messages();
    EXPECT_EQ(messages.count("current = 08:00:05"), 2);
    EXPECT_EQ(messages.count("time = 08:00"), 2);
    EXPECT_EQ(messages.count("operation = 0"), 2);
    EXPECT_EQ(messages.count("current = 08:01:05"), 2);
    EXPECT_EQ(messages.count("operation = 1"), 2);
    const ZoneSchedule::FiredEvents fired = manager->scheduler().firedEvents(zone.id);
    EXPECT_EQ(fired.value("0;08:00"), day.addDays(1).addSecs(15));
    EXPECT_EQ(fired.value("1;08:01"), day.addDays(1).addSecs(75));
}

// A one-time schedule fires once; clearFiredEvents lets it fire again in the same minute.
TEST_F(ZoneManagerTest, ClearFiredEventsLetsAOneTimeScheduleFireAgain) {
    const QDateTime at(QDate(2024, 5, 6), QTime(7, 30, 0), Qt::UTC);
    steppedClock.set(at.addSecs(-60));
    makeManager([this] { return steppedClock.now(); }, true);
    ZoneRecord zone = playlistZone("once", {tone("a.wav", 500, 0.5)}, -1);
    zone.setFlag(ZoneRecord::FlagScheduler, true);
    zone.eventRepeatType = ZoneRecord::RepeatOnce;
    zone.eventTime = "2024-05-06 00:00:00";
    zone.events = "0;07:30";
    zone = store(zone);
    ASSERT_TRUE(steppedClock.stepTo(at));
    ASSERT_TRUE(waitUntil([&] { return manager->isRunning(zone.id); }, 5000));
    manager->stopZone(zone.id);
    ASSERT_TRUE(steppedClock.stepTo(at.addSecs(20)));
    ASSERT_TRUE(waitUntil([&] { return manager->operationsIdle(); }, 5000));
    EXPECT_FALSE(manager->isRunning(zone.id));
    manager->scheduler().clearFiredEvents(zone.id);
    EXPECT_TRUE(manager->scheduler().firedEvents(zone.id).isEmpty());
    ASSERT_TRUE(steppedClock.stepTo(at.addSecs(30)));
    EXPECT_TRUE(waitUntil([&] { return manager->isRunning(zone.id); }, 5000));
}

// playFrom jumps a running playlist zone to a file (its report comes back into the manager without a
// deadlock); zones that are not running playlists refuse.
TEST_F(ZoneManagerTest, PlayFromJumpsARunningPlaylist) {
    makeManager();
    const ZoneRecord playlist = store(playlistZone(
        "list", {tone("a.wav", 400, 5.0), tone("b.wav", 800, 5.0), tone("c.wav", 1200, 5.0)}, 0));
    ZoneRecord bell;
    bell.name = "bell";
    bell.address = QStringLiteral("127.0.0.1:%1").arg(port);
    bell.flags = ZoneRecord::FlagSound;
    bell.soundPath = tone("bell.wav", 1000, 5.0);
    bell = store(bell);
    EXPECT_FALSE(manager->playFrom(playlist.id, 1)) << "not running";
    ASSERT_TRUE(manager->startZoneById(playlist.id, ZoneRunState::ByUser));
    ASSERT_TRUE(manager->startZoneById(bell.id, ZoneRunState::ByUser));
    ASSERT_TRUE(receiver.waitForPackets(20, 5000));
    EXPECT_TRUE(manager->playFrom(playlist.id, 2));
    EXPECT_EQ(manager->runState(playlist.id).currentTrack, 2);
    EXPECT_FALSE(manager->playFrom(playlist.id, 3));
    EXPECT_FALSE(manager->playFrom(bell.id, 0));
    manager->stopAllZones();
}

// A stop queued by a zone that ended does not stop the zone started again before the stop was
// carried out.
TEST_F(ZoneManagerTest, StaleQueuedStopLeavesARestartedZoneAlone) {
    makeManager();
    // Holds the operation thread in its first notice until released.
    class BlockingObserver : public ZoneManagerObserver {
    public:
        void onZonesChanged(ZoneManager*) override {
            std::unique_lock<std::mutex> lock(mutex);
            ++calls;
            condition.notify_all();
            condition.wait(lock, [&] { return released; });
        }
        void release() {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            condition.notify_all();
        }
        std::mutex mutex;
        std::condition_variable condition;
        int calls = 0;
        bool released = false;
    } observer;
    manager->setObserver(&observer);
    ZoneRecord zone = store(playlistZone("short", {tone("a.wav", 500, 0.2)}, 0));
    ASSERT_TRUE(manager->startZoneById(zone.id, ZoneRunState::ByUser));
    {
        std::unique_lock<std::mutex> lock(observer.mutex);
        ASSERT_TRUE(
            observer.condition.wait_for(lock, std::chrono::seconds(5), [&] { return observer.calls > 0; }));
    }
    // The playlist ends: its stop waits in the queue behind the blocked notice.
    ASSERT_TRUE(waitUntil([&] { return manager->pendingOperations() >= 1 && receiver.count() >= 10; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    manager->stopZone(zone.id);
    zone.filesLoops = -1;
    ASSERT_TRUE(manager->startZone(zone, ZoneRunState::ByUser));
    observer.release();
    ASSERT_TRUE(waitUntil([&] { return manager->operationsIdle(); }, 5000));
    EXPECT_TRUE(manager->isRunning(zone.id)) << "the old stop stopped the new run";
    manager->setObserver(nullptr);
    manager->stopAllZones();
}

// Stopping a playlist zone while its reader is opening the next file (and reporting it to the
// manager) neither hangs nor leaves the zone running.
TEST_F(ZoneManagerTest, StopWhileFilesOpenDoesNotHang) {
    makeManager();
    QStringList files;
    for (int i = 0; i < 8; ++i) {
        files << tone(QStringLiteral("t%1.wav").arg(i), 300 + 100 * i, 0.02);
    }
    const ZoneRecord zone = store(playlistZone("blips", files, -1));
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(manager->startZoneById(zone.id, ZoneRunState::ByUser));
        const int packets = receiver.count();
        ASSERT_TRUE(receiver.waitForPackets(packets + 2, 5000)) << "round " << round;
        manager->stopZone(zone.id);
        ASSERT_FALSE(manager->isRunning(zone.id));
    }
    EXPECT_TRUE(manager->runStates().isEmpty());
}

// The scheduler on a clock in Europe/Berlin across the spring-forward night: a 02:30 start (a time
// that does not exist that night) comes at 03:00, once; the 03:10 stop as usual.
TEST_F(ZoneManagerTest, SchedulerOnADaylightSavingClock) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const QDateTime beforeGap = QDateTime(QDate(2024, 3, 31), QTime(1, 59, 50), berlin);
    steppedClock.set(beforeGap);
    makeManager([this] { return steppedClock.now(); }, true);
    ZoneRecord zone = playlistZone("night", {tone("a.wav", 500, 0.5)}, -1);
    zone.setFlag(ZoneRecord::FlagScheduler, true);
    zone.eventRepeatType = ZoneRecord::RepeatDaily;
    zone.events = "0;02:30\n1;03:10";
    zone = store(zone);
    ASSERT_TRUE(steppedClock.stepTo(beforeGap.addSecs(5)));  // 01:59:55 CET
    ASSERT_TRUE(waitUntil([&] { return manager->operationsIdle(); }, 5000));
    EXPECT_FALSE(manager->isRunning(zone.id));
    const QDateTime afterGap = beforeGap.addSecs(15);  // five seconds of real time later
    ASSERT_EQ(afterGap.time(), QTime(3, 0, 5));
    ASSERT_TRUE(steppedClock.stepTo(afterGap));
    ASSERT_TRUE(waitUntil([&] { return manager->isRunning(zone.id); }, 5000)) << "02:30 never came";
    EXPECT_EQ(manager->runState(zone.id).startedAt, afterGap);
    manager->stopZone(zone.id);
    for (int seconds = 10; seconds <= 50; seconds += 10) {  // the rest of 03:00: no second start
        ASSERT_TRUE(steppedClock.stepTo(afterGap.addSecs(seconds)));
    }
    ASSERT_TRUE(waitUntil([&] { return manager->operationsIdle(); }, 5000));
    EXPECT_FALSE(manager->isRunning(zone.id));
    ASSERT_TRUE(manager->startZoneById(zone.id, ZoneRunState::ByUser));
    ASSERT_TRUE(steppedClock.stepTo(QDateTime(QDate(2024, 3, 31), QTime(3, 10, 2), berlin)));
    EXPECT_TRUE(waitUntil([&] { return !manager->isRunning(zone.id); }, 5000)) << "not stopped at 03:10";
}

namespace {

// Keeps every level report the manager delivers.
class LevelRecorder : public ZoneLevelObserver {
public:
    void onZoneLevels(ZoneManager*, const QList<ZoneLevels>& levels) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(levels);
    }
    std::vector<QList<ZoneLevels>> reports() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    // The entries for zone id, in order.
    std::vector<ZoneLevels> of(int id) {
        std::vector<ZoneLevels> found;
        for (const auto& report : reports()) {
            for (const ZoneLevels& levels : report) {
                if (levels.zoneId == id) {
                    found.push_back(levels);
                }
            }
        }
        return found;
    }

private:
    std::mutex m_mutex;
    std::vector<QList<ZoneLevels>> m_reports;
};

struct LevelCase {
    const char* name;
    const char* file;  // made with sox, by extension
    const char* soxOptions;
    int codec;
    double amplitude;
    int sampleRate = 8000;
    int channels = 1;
};

void PrintTo(const LevelCase& c, std::ostream* out) {
    *out << c.name;
}

class ZoneManagerLevelTest : public ZoneManagerTest, public ::testing::WithParamInterface<LevelCase> {};

}  // namespace

// The live levels of a playing zone: a tone of known amplitude shows its peak and RMS (a sine's RMS
// is its peak / sqrt 2) whether the payloads are encoded here or passed through; the packet count
// grows, no send errors, the file is named as the source. Reports come in batches, far fewer than
// packets, and an empty batch says that the last zone stopped.
TEST_P(ZoneManagerLevelTest, ShowsWhatTheZoneSends) {
    QAM_REQUIRE_TOOL("sox");
    const LevelCase c = GetParam();
    makeManager();
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(
        soxTone(path, {1000, 1.5, c.sampleRate, c.channels, c.amplitude}, QString::fromLatin1(c.soxOptions)));
    ZoneRecord zone = playlistZone("meter", {path}, 0);
    zone.codec = c.codec;
    zone = store(zone);
    LevelRecorder recorder;
    manager->setLevelObserver(&recorder);
    ASSERT_TRUE(manager->startZoneById(zone.id, ZoneRunState::ByUser));
    ASSERT_TRUE(waitUntil([&] { return !manager->isRunning(zone.id); }, 10000)) << "never ended";
    ASSERT_TRUE(
        waitUntil([&] { return !recorder.reports().empty() && recorder.reports().back().isEmpty(); }, 3000))
        << "no empty report after the zone stopped";
    manager->setLevelObserver(nullptr);

    const std::vector<ZoneLevels> seen = recorder.of(zone.id);
    ASSERT_GE(seen.size(), 5u);
    // The middle of the tone: away from the encoder's start-up and the fade at the end.
    int measured = 0;
    for (size_t i = seen.size() / 4; i < seen.size() * 3 / 4; ++i) {
        const ZoneLevels& l = seen[i];
        ASSERT_TRUE(l.levelKnown) << "report " << i;
        EXPECT_NEAR(l.peak, c.amplitude, 0.06) << "report " << i;
        EXPECT_NEAR(l.rms, c.amplitude / std::sqrt(2.0), 0.05) << "report " << i;
        EXPECT_EQ(l.source, path);
        EXPECT_EQ(l.sendErrors, 0u);
        EXPECT_FALSE(l.sendFailing);
        ++measured;
    }
    EXPECT_GT(measured, 2);
    EXPECT_GT(seen.back().packetsSent, seen.front().packetsSent);
    // Throttled: a report covers several packets. Only reports with new packets count: a loaded
    // machine can take a while to end the zone, and reports go on at their pace meanwhile.
    size_t advancing = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
        advancing += seen[i].packetsSent > seen[i - 1].packetsSent ? 1 : 0;
    }
    EXPECT_LT(advancing * 2, seen.back().packetsSent);
    // The last report came before the last few packets.
    EXPECT_LE(seen.back().packetsSent, static_cast<uint64_t>(receiver.count()));
    EXPECT_GE(seen.back().packetsSent * 2, static_cast<uint64_t>(receiver.count()));
    // A zone that is not running has no levels.
    const ZoneLevels stopped = manager->zoneLevels(zone.id);
    EXPECT_EQ(stopped.zoneId, zone.id);
    EXPECT_EQ(stopped.packetsSent, 0u);
    EXPECT_EQ(stopped.peak, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Levels, ZoneManagerLevelTest,
                         ::testing::Values(LevelCase{"WavToPcmu", "a.wav", "", 0, 0.5},
                                           LevelCase{"WavToMp3", "a.wav", "", 14, 0.25, 44100, 2},
                                           LevelCase{"Mp3PassedThrough", "a.mp3", "", 14, 0.5, 44100, 2},
                                           LevelCase{"UlawPassedThrough", "a.wav", "-e u-law", 0, 0.7},
                                           LevelCase{"Silence", "s.wav", "", 8, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A schedule edited while the zone runs takes effect the same day: lines moved around neither skip
// a new start nor cancel the day's stop, and an event that already fired does not fire again.
TEST_F(ZoneManagerTest, ScheduleEditedDuringTheDayTakesEffect) {
    const QDate day(2024, 5, 6);
    const auto at = [&](int h, int m, int s) { return QDateTime(day, QTime(h, m, s), Qt::UTC); };
    steppedClock.set(at(7, 59, 50));
    makeManager([this] { return steppedClock.now(); }, true);
    ZoneRecord zone = playlistZone("day", {tone("a.wav", 500, 0.5)}, -1);
    zone.setFlag(ZoneRecord::FlagScheduler, true);
    zone.eventRepeatType = ZoneRecord::RepeatDaily;
    zone.events = "0;08:00\n1;18:00";
    zone = store(zone);
    ASSERT_TRUE(steppedClock.stepTo(at(8, 0, 5)));
    ASSERT_TRUE(waitUntil([&] { return manager->isRunning(zone.id); }, 5000));
    manager->stopZone(zone.id);  // stopped by hand before noon

    // At noon a new start is put first: the 08:00 start, which fired, is now the last line.
    ASSERT_TRUE(steppedClock.stepTo(at(12, 0, 0)));
    zone.events = "0;12:30\n1;18:00\n0;08:00";
    ASSERT_TRUE(manager->updateZone(zone));
    manager->loadZones();
    ASSERT_TRUE(steppedClock.stepTo(at(12, 0, 30)));
    ASSERT_TRUE(waitUntil([&] { return manager->operationsIdle(); }, 5000));
    EXPECT_FALSE(manager->isRunning(zone.id)) << "the 08:00 start fired again after the edit";
    ASSERT_TRUE(steppedClock.stepTo(at(12, 30, 5)));
    ASSERT_TRUE(waitUntil([&] { return manager->isRunning(zone.id); }, 5000))
        << "the new 12:30 start was skipped";
    ASSERT_TRUE(steppedClock.stepTo(at(18, 0, 5)));
    EXPECT_TRUE(waitUntil([&] { return !manager->isRunning(zone.id); }, 5000))
        << "the day's stop was cancelled";
    EXPECT_TRUE(logText().contains(QStringLiteral("zone %1: schedule changed").arg(zone.id)));
}

namespace {

ZoneRecord scheduled(ZoneRecord zone, const QString& events) {
    zone.setFlag(ZoneRecord::FlagScheduler, true);
    zone.eventRepeatType = ZoneRecord::RepeatDaily;
    zone.events = events;
    return zone;
}

}  // namespace

// A scheduler that starts at 09:30 starts at once the zone its 08:00-18:00 schedule leaves playing
// (by the scheduler, logged as restart recovery), leaves a zone whose day has ended or not begun
// alone, and then runs the schedule as usual.
TEST_F(ZoneManagerTest, RestartRecoveryStartsWhatTheScheduleLeavesPlaying) {
    makeManager();
    const QString a = tone("a.wav", 500, 0.5);
    const ZoneRecord day = store(scheduled(playlistZone("day", {a}, -1), "0;08:00\n1;18:00"));
    const ZoneRecord ended = store(scheduled(playlistZone("ended", {a}, -1), "0;07:00\n1;08:00"));
    const ZoneRecord later = store(scheduled(playlistZone("later", {a}, -1), "0;10:00\n1;11:00"));
    manager.reset();  // the program restarts at 09:30

    const QDate today(2024, 5, 6);
    steppedClock.set(QDateTime(today, QTime(9, 30), Qt::UTC));
    makeManager([this] { return steppedClock.now(); }, true);
    manager->loadZones();
    ASSERT_TRUE(waitUntil([&] { return manager->isRunning(day.id); }, 5000)) << "not recovered";
    EXPECT_EQ(manager->runState(day.id).mode, ZoneRunState::ByScheduler);
    ASSERT_TRUE(steppedClock.stepTo(QDateTime(today, QTime(9, 30, 5), Qt::UTC)));
    ASSERT_TRUE(waitUntil([&] { return manager->operationsIdle(); }, 5000));
    EXPECT_FALSE(manager->isRunning(ended.id));
    EXPECT_FALSE(manager->isRunning(later.id));
    ASSERT_TRUE(receiver.waitForPackets(20, 5000));

    // Recovery happens once: a zone stopped by hand stays stopped; the day's stop still comes.
    manager->stopZone(day.id);
    ASSERT_TRUE(steppedClock.stepTo(QDateTime(today, QTime(9, 31), Qt::UTC)));
    ASSERT_TRUE(waitUntil([&] { return manager->operationsIdle(); }, 5000));
    EXPECT_FALSE(manager->isRunning(day.id));
    ASSERT_TRUE(steppedClock.stepTo(QDateTime(today, QTime(10, 0, 5), Qt::UTC)));
    ASSERT_TRUE(waitUntil([&] { return manager->isRunning(later.id); }, 5000));
    const QString log = logText();
    EXPECT_TRUE(
        log.contains(QStringLiteral("zone %1: restart recovery, its last event before now is the start "
                                    "at 08:00")
                         .arg(day.id)))
        << qPrintable(log);
    EXPECT_EQ(log.count("restart recovery"), 1) << qPrintable(log);
}

// Two programs on one data folder: the second scheduler waits while the first holds the lock (its
// events do not fire there), and takes over when the first ends, starting by restart recovery what
// the schedule leaves playing.
TEST_F(ZoneManagerTest, OneSchedulerPerDataFolder) {
    const QString lockPath = dir.filePath("scheduler.lock");
    const QDate today(2024, 5, 6);
    steppedClock.set(QDateTime(today, QTime(7, 0), Qt::UTC));
    ZoneManager::Options options;
    options.database = &database;
    options.clock = [this] { return steppedClock.now(); };  // outlives the first manager
    options.schedulerPeriodMs = 2;
    options.schedulerLockPath = lockPath;
    manager = std::make_unique<ZoneManager>(options);
    ASSERT_TRUE(waitUntil([&] { return manager->scheduler().isActive(); }, 5000));
    const ZoneRecord zone =
        store(scheduled(playlistZone("day", {tone("a.wav", 500, 0.5)}, -1), "0;08:00\n1;18:00"));

    SteppedClock secondClock;
    secondClock.set(QDateTime(today, QTime(7, 59, 55), Qt::UTC));
    options.clock = [&secondClock] { return secondClock.now(); };
    auto second = std::make_unique<ZoneManager>(options);
    second->loadZones();
    ASSERT_TRUE(secondClock.stepTo(QDateTime(today, QTime(8, 0, 5), Qt::UTC)));
    ASSERT_TRUE(secondClock.stepTo(QDateTime(today, QTime(8, 0, 10), Qt::UTC)));
    ASSERT_TRUE(waitUntil([&] { return second->operationsIdle(); }, 5000));
    EXPECT_FALSE(second->scheduler().isActive());
    EXPECT_FALSE(second->isRunning(zone.id)) << "the waiting scheduler fired";
    EXPECT_EQ(second->scheduler().holderPid(), QCoreApplication::applicationPid());

    ASSERT_TRUE(secondClock.stepTo(QDateTime(today, QTime(9, 0), Qt::UTC)));
    manager.reset();  // the first program ends
    EXPECT_TRUE(waitUntil([&] { return second->scheduler().isActive(); }, 5000)) << "never took over";
    EXPECT_TRUE(waitUntil([&] { return second->isRunning(zone.id); }, 5000)) << "not recovered on take-over";
    EXPECT_EQ(second->runState(zone.id).mode, ZoneRunState::ByScheduler);
    ASSERT_TRUE(receiver.waitForPackets(20, 5000));
    second.reset();
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("is held by process %1").arg(QCoreApplication::applicationPid())))
        << qPrintable(log);
    EXPECT_EQ(log.count("scheduler: runs the schedules"), 2) << qPrintable(log);
}

// Another file renamed over the open database is opened when the zones are read: its zones are
// listed and new writes go into it. A file that is only moved away leaves the open one in use.
TEST_F(ZoneManagerTest, ADatabaseReplacedByARenameIsOpenedAgain) {
    makeManager();
    store(playlistZone("old", {tone("a.wav", 500, 0.2)}, 0));
    {
        ZoneStore backup;
        ASSERT_TRUE(backup.open(dir.filePath("backup.db"), QStringLiteral("rtp-backup")));
        ASSERT_TRUE(backup.prepareZoneTable());
        for (const char* name : {"restored 1", "restored 2"}) {
            ZoneRecord zone = playlistZone(name, {}, 0);
            ASSERT_TRUE(backup.insertZone(zone));
        }
    }
    ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("backup.db")).constData(),
                       QFile::encodeName(dbPath).constData()),
              0);
    const auto names = [&] {
        QStringList list;
        for (const ZoneEntry& entry : manager->loadZones()) {
            list << entry.zone.name;
        }
        return list;
    };
    EXPECT_EQ(names(), QStringList({"restored 1", "restored 2"}));
    ASSERT_TRUE(manager->addZone(playlistZone("added", {}, 0)));
    {
        ZoneStore check;
        ASSERT_TRUE(check.open(dbPath, QStringLiteral("rtp-check")));
        EXPECT_EQ(check.loadZones().size(), 3) << "written into the old file";
    }
    ASSERT_TRUE(QFile::rename(dbPath, dir.filePath("moved.db")));
    EXPECT_EQ(names(), QStringList({"restored 1", "restored 2", "added"}));
    EXPECT_TRUE(logText().contains("was replaced by another file"));
}

// An unreadable file renamed over the database, then good content written into that same file (as a
// restore that copies over it does): the zones read before are kept meanwhile, and the file is opened
// again once it can be read.
TEST_F(ZoneManagerTest, AnUnreadableReplacementIsOpenedOnceItIsGood) {
    makeManager();
    store(playlistZone("kept", {}, 0));
    const QString good = dir.filePath("good.db");
    ASSERT_TRUE(QFile::copy(dbPath, good));
    {
        ZoneStore copy;
        ASSERT_TRUE(copy.open(good, QStringLiteral("rtp-good")));
        ZoneRecord restored = playlistZone("restored", {}, 0);
        ASSERT_TRUE(copy.insertZone(restored));
    }
    const QByteArray goodBytes = [&] {
        QFile file(good);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(goodBytes.isEmpty());
    const QString junk = dir.filePath("junk.db");
    ASSERT_TRUE(qamtest::writeFile(junk, QByteArray(8192, '\x17')));
    ASSERT_EQ(::rename(QFile::encodeName(junk).constData(), QFile::encodeName(dbPath).constData()), 0);
    const auto names = [](const QList<ZoneEntry>& zones) {
        QStringList list;
        for (const ZoneEntry& entry : zones) {
            list << entry.zone.name;
        }
        return list;
    };
    bool ok = true;
    EXPECT_EQ(names(manager->loadZones(&ok)), QStringList({"kept"}));
    EXPECT_FALSE(ok);
    EXPECT_EQ(names(manager->loadZones(&ok)), QStringList({"kept"})) << "tried again while unreadable";
    EXPECT_FALSE(ok);

    ASSERT_TRUE(qamtest::writeFile(dbPath, goodBytes));  // same file, good content
    EXPECT_EQ(names(manager->loadZones(&ok)), QStringList({"kept", "restored"}));
    EXPECT_TRUE(ok);
    const QString log = logText();
    EXPECT_TRUE(log.contains("could not be opened before, trying again")) << qPrintable(log);
    EXPECT_TRUE(log.contains("the 1 zones read before are kept")) << qPrintable(log);
}
