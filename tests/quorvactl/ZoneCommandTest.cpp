// "quorvactl zone" and "quorvactl serve" as an installer uses them: zones stored in a real database,
// refused input, a headless service that runs a schedule on its clock and multicasts into another
// network namespace, start/stop/top through the running service, and a clean end on signals.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <thread>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "platform/FileLock.h"

using namespace qamtest;

namespace {

struct Result {
    int status = -1;
    QString out;
    QString err;
};

class ZoneCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUORVA_DATA_DIR", dir.filePath("data"));
    }
    Result quorvactl(const QStringList& arguments, const QString& netns = QString()) {
        ChildProcess process;
        process.setEnvironment(environment);
        EXPECT_TRUE(process.start(binDir() + "/quorvactl", arguments, netns));
        Result result;
        result.status = process.waitForExit(30000);
        result.out = process.output();
        result.err = process.errors();
        return result;
    }
    // The stored zones with their run states (zone list --json).
    QJsonArray listJson() {
        const Result r = quorvactl({"zone", "list", "--json"});
        EXPECT_EQ(r.status, 0) << qPrintable(r.err);
        return QJsonDocument::fromJson(r.out.toUtf8()).array();
    }
    QJsonObject zoneJson(int id) {
        const Result r = quorvactl({"zone", "show", QString::number(id), "--json"});
        EXPECT_EQ(r.status, 0) << qPrintable(r.err);
        return QJsonDocument::fromJson(r.out.toUtf8()).object();
    }
    int addZone(const QStringList& fields) {
        const Result r = quorvactl(QStringList{"zone", "add"} + fields);
        EXPECT_EQ(r.status, 0) << qPrintable(r.out + r.err);
        EXPECT_TRUE(r.out.startsWith("added zone ")) << qPrintable(r.out);
        return r.out.mid(11).trimmed().toInt();
    }
    void startServe(ChildProcess& serve, const QStringList& arguments, const QString& netns = QString()) {
        serve.setEnvironment(environment);
        ASSERT_TRUE(serve.start(binDir() + "/quorvactl", QStringList{"serve"} + arguments, netns));
        ASSERT_TRUE(serve.waitForLine("serving ", 15000)) << qPrintable(serve.output() + serve.errors());
    }
    QString logText() {
        QString text;
        for (const QString& name : QDir(dir.filePath("data/log")).entryList({"*.log"}, QDir::Files)) {
            QFile file(dir.filePath("data/log/" + name));
            if (file.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(file.readAll());
            }
        }
        return text;
    }
    QString tone(const QString& name, double frequency, double seconds) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeToneWav(path, {frequency, seconds, 8000, 1, 0.5}));
        return path;
    }
    QTemporaryDir dir;
    QProcessEnvironment environment;
};

DecodedAudio decodeAll(const std::vector<ReceivedRtp>& packets, int payloadType) {
    PayloadDecoder decoder(payloadType);
    for (const ReceivedRtp& p : packets) {
        decoder.decode(p.payload);
    }
    return decoder.audio();
}

}  // namespace

// add, update, show, list and delete on the data folder's database; options and a JSON file.
TEST_F(ZoneCommandTest, StoresZones) {
    const QString a = tone("a.wav", 500, 0.5);
    const int id = addZone({"--name",        "Hall",   "--address", "239.255.1.2:16000",
                            "--codec",       "pcmu",   "--source",  "playlist",
                            "--file",        a,        "--file",    a,
                            "--scheduler",   "on",     "--repeat",  "weekly",
                            "--repeat-days", "6;7",    "--event",   "0;08:00",
                            "--event",       "1;18:30"});
    QJsonObject zone = zoneJson(id);
    EXPECT_EQ(zone.value("name").toString(), "Hall");
    EXPECT_EQ(zone.value("codec").toInt(), 0);
    EXPECT_EQ(zone.value("files").toString(), a + "\n" + a + "\n");
    EXPECT_EQ(zone.value("flags").toInt(), 0x1 | 0x400);
    EXPECT_EQ(zone.value("eventRepeatType").toInt(), 2);
    EXPECT_EQ(zone.value("eventRepeat").toString(), "6;7");
    EXPECT_EQ(zone.value("events").toString(), "0;08:00\n1;18:30");
    EXPECT_FALSE(zone.value("runState").toObject().value("running").toBool());

    // Fields not given keep their values; the source switch keeps the scheduler bit.
    Result r = quorvactl({"zone", "update", QString::number(id), "--name", "Hall B", "--source", "stream",
                          "--stream-url", "http://radio.example/live", "--codec", "mp3"});
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    zone = zoneJson(id);
    EXPECT_EQ(zone.value("name").toString(), "Hall B");
    EXPECT_EQ(zone.value("flags").toInt(), 0x4 | 0x400);
    EXPECT_EQ(zone.value("codec").toInt(), 14);
    EXPECT_EQ(zone.value("events").toString(), "0;08:00\n1;18:30");

    // A JSON file with the column names; arrays for lines, a codec name.
    const QString json = dir.filePath("bell.json");
    ASSERT_TRUE(writeFile(json, R"({"name": "Bell", "address": "239.255.9.9:6000", "codec": "g722",
        "flags": 8, "soundPath": "/sounds/bell.mp3", "soundLoopType": 2, "soundLoops": 3,
        "events": ["0;09:00", "0;12:00"], "eventRepeatType": "daily"})"));
    const int bell = addZone({"--json-file", json, "--sort-index", "-1"});
    zone = zoneJson(bell);
    EXPECT_EQ(zone.value("codec").toInt(), 9);
    EXPECT_EQ(zone.value("soundLoops").toInt(), 3);
    EXPECT_EQ(zone.value("events").toString(), "0;09:00\n0;12:00");
    EXPECT_EQ(zone.value("eventRepeatType").toInt(), 1);

    QJsonArray list = listJson();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject().value("id").toInt(), bell) << "ordered by sortIndex";
    r = quorvactl({"zone", "list"});
    EXPECT_TRUE(r.out.contains("Hall B")) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains("weekly 6;7, 2 events")) << qPrintable(r.out);

    ASSERT_EQ(quorvactl({"zone", "delete", QString::number(id)}).status, 0);
    list = listJson();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toObject().value("name").toString(), "Bell");
}

// Input that would store a zone that cannot play or a schedule that cannot fire is refused with a
// message, and nothing is stored.
TEST_F(ZoneCommandTest, RefusesBadInput) {
    const QString garbage = dir.filePath("garbage.json");
    ASSERT_TRUE(writeFile(garbage, "{\"name\": \"x\", "));
    const QString typo = dir.filePath("typo.json");
    ASSERT_TRUE(writeFile(typo, R"({"name": "x", "adress": "239.1.1.1:5000", "flags": 1})"));
    // A number beyond int (found by fuzzing: converting it was undefined behaviour).
    const QString huge = dir.filePath("huge.json");
    ASSERT_TRUE(
        writeFile(huge, R"({"name": "x", "address": "239.1.1.1:5000", "flags": 1, "soundLoops": 1e10})"));
    const QStringList base{"--source", "playlist"};
    const struct {
        QStringList arguments;
        int status;
        const char* message;
    } cases[] = {
        {QStringList{"zone", "add", "--address", "239.255.1.1"} + base, 2, "not IPv4-ADDRESS:PORT"},
        {QStringList{"zone", "add", "--address", "speakers:6000"} + base, 2, "not IPv4-ADDRESS:PORT"},
        {QStringList{"zone", "add", "--codec", "opus"} + base, 2, "--codec must be"},
        {QStringList{"zone", "add", "--event", "0;25:61"} + base, 2, "\"0;25:61\" is not OP;HH:mm"},
        {QStringList{"zone", "add", "--event", ";"} + base, 2, "\";\" is not OP;HH:mm"},
        {QStringList{"zone", "add", "--event", "x;07:30"} + base, 2, "must be 0 (start) or 1 (stop)"},
        {QStringList{"zone", "add", "--event", "2;09:00"} + base, 2, "must be 0 (start) or 1 (stop)"},
        {QStringList{"zone", "add", "--repeat", "weekly", "--repeat-days", "1;x;9"} + base, 2,
         "repeat day \"x\""},
        {QStringList{"zone", "add", "--repeat", "monthly"} + base, 2, "needs --repeat-days"},
        {QStringList{"zone", "add", "--repeat", "hourly"} + base, 2, "--repeat must be"},
        {QStringList{"zone", "add", "--event-time", "tomorrow"} + base, 2, "event time"},
        {QStringList{"zone", "add", "--scheduler", "on", "--repeat", "once", "--event", "0;08:00"} + base, 2,
         "needs its date"},
        {QStringList{"zone", "add", "--files-loops", "many"} + base, 2, "whole number"},
        {{"zone", "add", "--source", "radio"}, 2, "--source must be"},
        {{"zone", "add"}, 2, "no source is selected"},
        {{"zone", "add", "--flags", "3"}, 2, "more than one source"},
        {{"zone", "add", "--source", "announcement"},
         2,
         "an announcement zone needs a text to speak (--announce-text)"},
        {{"zone", "add", "--source", "announcement", "--announce-text", "Hello", "--announce-voice",
          "elvish"},
         2,
         "the voice \"elvish\" is not an installed voice"},
        {QStringList{"zone", "add", "--talk-chime", "../secret.wav"} + base, 2,
         "the talk chime \"../secret.wav\" is not the file name of a bell sound"},
        {{"zone", "add", "--json-file", garbage}, 2, "is not a JSON object"},
        {{"zone", "add", "--json-file", typo}, 2, "unknown zone field \"adress\""},
        {{"zone", "add", "--json-file", huge}, 2, "zone field \"soundLoops\" has a value of the wrong kind"},
        {{"zone", "add", "--json-file", dir.filePath("missing.json")}, 2, "cannot read"},
        {{"zone", "update", "7", "--name", "x"}, 1, "there is no zone 7"},
        {{"zone", "show"}, 2, "needs the id of one zone"},
        {{"zone", "delete", "abc"}, 2, "needs the id of one zone"},
        {{"zone", "dance"}, 2, "unknown sub-command"},
    };
    for (const auto& c : cases) {
        const Result r = quorvactl(c.arguments);
        EXPECT_EQ(r.status, c.status) << qPrintable(c.arguments.join(' '));
        EXPECT_TRUE(r.err.contains(c.message)) << qPrintable(c.arguments.join(' ') + ": " + r.err);
    }
    EXPECT_TRUE(listJson().isEmpty());
    // A one-time date that has passed is stored, with a warning.
    const Result past = quorvactl(QStringList{"zone", "add", "--scheduler", "on", "--repeat", "once",
                                              "--event-time", "2020-02-03", "--event", "0;08:00"} +
                                  base);
    EXPECT_EQ(past.status, 0) << qPrintable(past.err);
    EXPECT_TRUE(past.err.contains("warning: the once-only date 2020-02-03 has passed"))
        << qPrintable(past.err);
    EXPECT_EQ(listJson().size(), 1);
}

// Without a running service, start, stop and top say so; --foreground plays the zone here until it
// ends.
TEST_F(ZoneCommandTest, StartWithoutServiceAndInTheForeground) {
    RtpTestReceiver receiver;
    const int port = receiver.startOnFreePort();
    ASSERT_GT(port, 0) << qPrintable(receiver.error());
    const int id =
        addZone({"--name", "Test", "--address", QStringLiteral("127.0.0.1:%1").arg(port), "--codec", "pcma",
                 "--source", "playlist", "--file", tone("a.wav", 700, 0.6), "--files-loops", "0"});
    for (const QStringList& arguments :
         {QStringList{"zone", "start", QString::number(id)}, QStringList{"zone", "stop", QString::number(id)},
          QStringList{"zone", "top", "--once"}}) {
        const Result r = quorvactl(arguments);
        EXPECT_EQ(r.status, 1) << qPrintable(arguments.join(' '));
        EXPECT_TRUE(r.err.contains("no zone service")) << qPrintable(r.err);
    }
    const Result r = quorvactl({"zone", "start", QString::number(id), "--foreground"});
    EXPECT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_TRUE(r.out.contains(QStringLiteral("zone %1 \"Test\" playing playlist").arg(id)))
        << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains(QStringLiteral("zone %1 stopped").arg(id)));
    ASSERT_TRUE(receiver.waitForEnd(200, 3000));
    EXPECT_NEAR(receiver.count() * 0.02, 0.6, 0.05);
    EXPECT_EQ(receiver.packets().front().header.payloadType, 8);
}

// The headless service runs a daily schedule on its (fast) clock: the multicast appears in another
// namespace when 08:00 comes and ends at 08:01; the zone commands see it running meanwhile; SIGTERM
// ends the service cleanly.
TEST_F(ZoneCommandTest, ServeRunsTheScheduleIntoANamespace) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("ip");
    NetNamespacePair net;
    ASSERT_TRUE(net.ok()) << qPrintable(net.error());
    const QString group = "239.255.42.9";
    const int port = 16200;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << qPrintable(receiver.error());
    const int id =
        addZone({"--name", "Morning", "--address", QStringLiteral("%1:%2").arg(group).arg(port), "--codec",
                 "pcmu", "--source", "playlist", "--file", tone("a.wav", 500, 1.0), "--scheduler", "on",
                 "--repeat", "daily", "--event", "0;08:00", "--event", "1;08:01"});

    // 6 times real time: 08:00 comes after 0.5 s, 08:01 after 10.5 s.
    ChildProcess serve;
    startServe(serve, {"--interface", net.hostIf(), "--clock", "2024-05-06 07:59:57", "--clock-speed", "6"},
               net.host());
    EXPECT_TRUE(serve.output().contains("serving 1 zones"));
    ASSERT_TRUE(serve.waitForLine(QStringLiteral("zone %1 started (scheduler)").arg(id), 10000))
        << qPrintable(serve.output() + serve.errors());
    const int64_t startedSeen = RtpTestReceiver::nowUs();
    ASSERT_TRUE(receiver.waitForPackets(50, 5000)) << "no multicast after the start event";
    EXPECT_LT(receiver.packets().front().arrivalUs - startedSeen, 1000000);

    const QJsonArray list = listJson();
    ASSERT_EQ(list.size(), 1);
    const QJsonObject state = list[0].toObject().value("runState").toObject();
    EXPECT_TRUE(state.value("running").toBool());
    EXPECT_EQ(state.value("mode").toInt(), 1);
    EXPECT_EQ(state.value("kind").toInt(), 1);
    EXPECT_TRUE(state.value("startedAt").toString().startsWith("2024-05-06T08:00"));
    // Live levels of the tone (amplitude 0.5) as the service sends it.
    const QJsonObject levels = list[0].toObject().value("levels").toObject();
    EXPECT_TRUE(levels.value("levelKnown").toBool());
    EXPECT_NEAR(levels.value("peak").toDouble(), 0.5, 0.06);
    EXPECT_GT(levels.value("packetsSent").toInteger(), 10);
    EXPECT_EQ(levels.value("sendErrors").toInteger(), 0);
    EXPECT_EQ(levels.value("source").toString(), dir.filePath("a.wav"));
    Result r = quorvactl({"zone", "top", "--once"});
    EXPECT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_TRUE(r.out.contains("1 of 1 zones running")) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains("Morning")) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains("[#####.....]")) << "level bar of a half-scale tone: " << qPrintable(r.out);

    ASSERT_TRUE(serve.waitForLine(QStringLiteral("zone %1 stopped").arg(id), 20000))
        << qPrintable(serve.output() + serve.errors());
    const int64_t stoppedSeen = RtpTestReceiver::nowUs();
    ASSERT_TRUE(receiver.waitForEnd(300, 3000));
    const auto packets = receiver.packets();
    EXPECT_LT(packets.back().arrivalUs, stoppedSeen + 200000) << "sent after the stop event";
    // About the 10 s between the two events were sent (60 s of schedule at 6 times real time).
    EXPECT_NEAR(packets.size() * 0.02, (stoppedSeen - startedSeen) / 1e6, 1.0);
    const DecodedAudio audio = decodeAll(packets, 0);
    EXPECT_NEAR(dominantFrequency(audio.slice(1.0, 2.0), audio.sampleRate), 500, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(receiver.count(), static_cast<int>(packets.size())) << "the zone came back";

    serve.sendSignal(SIGTERM);
    EXPECT_EQ(serve.waitForExit(10000), 0);
    EXPECT_TRUE(serve.output().contains("stopping on signal 15"));
    EXPECT_TRUE(serve.output().trimmed().endsWith("stopped"));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("zone %1: event 1 at 08:00, operation 0").arg(id)))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("zone %1: event 2 at 08:01, operation 1").arg(id)));
    EXPECT_TRUE(log.contains("signal 15, stopping every zone"));
}

// A scheduled announcement: at its time the service speaks the zone's text once on the zone's group
// (voiced speech, not silence), then the zone stops as its speech ends.
TEST_F(ZoneCommandTest, ServeSpeaksAScheduledAnnouncement) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("ip");
    NetNamespacePair net;
    ASSERT_TRUE(net.ok()) << qPrintable(net.error());
    const QString group = "239.255.42.11";
    const int port = 16210;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << qPrintable(receiver.error());
    const int id = addZone({"--name", "Library", "--address", QStringLiteral("%1:%2").arg(group).arg(port),
                            "--codec", "pcmu", "--source", "announcement", "--announce-text",
                            "Attention please. The library closes in ten minutes.", "--announce-voice",
                            "en-us", "--scheduler", "on", "--repeat", "daily", "--event", "0;08:00"});
    EXPECT_EQ(zoneJson(id).value("announceVoice").toString(), "en-us");

    ChildProcess serve;
    startServe(serve, {"--interface", net.hostIf(), "--clock", "2024-05-06 07:59:58"}, net.host());
    ASSERT_TRUE(serve.waitForLine(QStringLiteral("zone %1 started (scheduler)").arg(id), 15000))
        << qPrintable(serve.output() + serve.errors());
    ASSERT_TRUE(serve.waitForLine(QStringLiteral("zone %1 stopped (source ended)").arg(id), 20000))
        << qPrintable(serve.output() + serve.errors());
    ASSERT_TRUE(receiver.waitForEnd(300, 3000));
    const auto packets = receiver.packets();
    ASSERT_FALSE(packets.empty()) << "nothing on the zone's group";
    EXPECT_EQ(packets.front().header.payloadType, 0);
    const DecodedAudio audio = decodeAll(packets, 0);
    // The sentence takes some seconds to say; its words are voiced and loud enough to hear.
    EXPECT_GT(audio.seconds(), 1.5);
    EXPECT_LT(audio.seconds(), 10.0);
    EXPECT_GT(voicedShare(audio.samples, audio.sampleRate), 0.3);
    EXPECT_GT(rms(audio.samples), 0.02);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(receiver.count(), static_cast<int>(packets.size())) << "spoken more than once";

    serve.sendSignal(SIGTERM);
    EXPECT_EQ(serve.waitForExit(10000), 0);
}

// Zones started through the service; a second service on the same data folder is refused; the
// database is destroyed under the running service; SIGINT still stops every zone with an RTCP BYE.
TEST_F(ZoneCommandTest, ServeControlAndCleanEnd) {
    QAM_REQUIRE_ROOT();
    LoopbackNamespace netns;
    ASSERT_TRUE(netns.ok());
    const QString group = "239.255.42.10";
    const int port = 16210;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, "lo", netns.name())) << qPrintable(receiver.error());
    const int id = addZone({"--name", "Lobby", "--address", QStringLiteral("%1:%2").arg(group).arg(port),
                            "--codec", "g722", "--source", "playlist", "--file", tone("a.wav", 800, 0.5)});
    ChildProcess serve;
    startServe(serve, {}, netns.name());

    Result r = quorvactl({"serve"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("already serves")) << qPrintable(r.err);

    r = quorvactl({"zone", "start", QString::number(id)});
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_TRUE(r.out.contains(QStringLiteral("zone %1 started").arg(id)));
    EXPECT_TRUE(quorvactl({"zone", "start", QString::number(id)}).out.contains("already running"));
    ASSERT_TRUE(serve.waitForLine(QStringLiteral("zone %1 started (user)").arg(id), 5000));
    ASSERT_TRUE(receiver.waitForPackets(25, 5000));
    r = quorvactl({"zone", "stop", QString::number(id)});
    EXPECT_TRUE(r.out.contains(QStringLiteral("zone %1 stopped").arg(id))) << qPrintable(r.out);
    ASSERT_TRUE(receiver.waitForEnd(300, 3000));
    ASSERT_EQ(quorvactl({"zone", "start", QString::number(id)}).status, 0);

    // A zone added while the service runs is started by it.
    const int second =
        addZone({"--name", "Late", "--address", QStringLiteral("%1:%2").arg(group).arg(port + 2), "--source",
                 "playlist", "--file", tone("b.wav", 300, 0.5)});
    ASSERT_EQ(quorvactl({"zone", "start", QString::number(second)}).status, 0);
    ASSERT_TRUE(serve.waitForLine(QStringLiteral("zone %1 started (user)").arg(second), 5000));

    // The database is destroyed: reading the zones fails, the zones play on.
    QFile database(dir.filePath("data/Database/RTP.db"));
    ASSERT_TRUE(database.open(QIODevice::WriteOnly | QIODevice::Truncate));
    database.write(QByteArray(4096, '\x17'));
    database.close();
    const int before = receiver.count();
    EXPECT_TRUE(receiver.waitForPackets(before + 50, 5000));

    serve.sendSignal(SIGINT);
    EXPECT_EQ(serve.waitForExit(10000), 0) << qPrintable(serve.output() + serve.errors());
    EXPECT_TRUE(serve.output().contains("stopping on signal 2"));
    EXPECT_TRUE(serve.output().contains(QStringLiteral("zone %1 stopped").arg(id)));
    EXPECT_TRUE(serve.output().contains(QStringLiteral("zone %1 stopped").arg(second)));
    EXPECT_TRUE(waitUntil([&] { return receiver.hasRtcpType(203); }, 2000)) << "no RTCP BYE";
    EXPECT_FALSE(QFile::exists(dir.filePath("data/zone-service.sock")));
    EXPECT_TRUE(logText().contains("the zone database could not be read")) << qPrintable(logText());
}

// Two services started on one data folder at the same moment: exactly one runs, the other ends with
// an error that names the running one's process id. A service that is busy (here: stopped by a
// signal) still keeps a later start out.
TEST_F(ZoneCommandTest, OneServicePerDataFolder) {
    QAM_REQUIRE_ROOT();
    LoopbackNamespace netns;
    ASSERT_TRUE(netns.ok());
    addZone({"--name", "Hall", "--address", "239.255.42.15:16260", "--source", "playlist", "--file",
             tone("a.wav", 600, 0.5)});
    ChildProcess first;
    ChildProcess second;
    for (ChildProcess* serve : {&first, &second}) {
        serve->setEnvironment(environment);
    }
    ASSERT_TRUE(first.start(binDir() + "/quorvactl", {"serve"}, netns.name()));
    ASSERT_TRUE(second.start(binDir() + "/quorvactl", {"serve"}, netns.name()));
    ASSERT_TRUE(waitUntil([&] { return !first.isRunning() || !second.isRunning(); }, 20000))
        << "both serve the data folder:\n"
        << qPrintable(first.output() + first.errors() + "\n" + second.output() + second.errors());
    ChildProcess& running = first.isRunning() ? first : second;
    ChildProcess& refused = first.isRunning() ? second : first;
    EXPECT_EQ(refused.waitForExit(5000), 1) << qPrintable(refused.output() + refused.errors());
    EXPECT_TRUE(refused.errors().contains(QStringLiteral("(pid %1) already serves").arg(running.pid())))
        << qPrintable(refused.errors());
    EXPECT_FALSE(refused.output().contains("serving ")) << qPrintable(refused.output());
    ASSERT_TRUE(running.waitForLine("serving ", 15000)) << qPrintable(running.output() + running.errors());
    Result top = quorvactl({"zone", "top", "--once"});
    EXPECT_TRUE(top.out.contains(QStringLiteral("zone service pid %1").arg(running.pid())))
        << qPrintable(top.out);

    // Busy past the old two-second probe: a third start is still refused, and the socket stays.
    running.sendSignal(SIGSTOP);
    ChildProcess third;
    third.setEnvironment(environment);
    ASSERT_TRUE(third.start(binDir() + "/quorvactl", {"serve"}, netns.name()));
    const int thirdExit = third.waitForExit(20000);
    running.sendSignal(SIGCONT);
    EXPECT_EQ(thirdExit, 1) << qPrintable(third.output() + third.errors());
    EXPECT_TRUE(third.errors().contains(QStringLiteral("(pid %1) already serves").arg(running.pid())))
        << qPrintable(third.errors());
    top = quorvactl({"zone", "top", "--once"});
    EXPECT_TRUE(top.out.contains(QStringLiteral("zone service pid %1").arg(running.pid())))
        << qPrintable(top.out);

    running.sendSignal(SIGTERM);
    EXPECT_EQ(running.waitForExit(10000), 0) << qPrintable(running.output() + running.errors());
    // The lock ends with its holder: the next start serves.
    ChildProcess later;
    ASSERT_NO_FATAL_FAILURE(startServe(later, {}, netns.name()));
    later.sendSignal(SIGTERM);
    EXPECT_EQ(later.waitForExit(10000), 0);
}

// A service whose standard output was closed (its reader went away) keeps serving: the lines it
// prints are lost, the zones are not. The zone is started by the schedule, not through the control
// socket (the socket layer would quietly ignore SIGPIPE from its first request on).
TEST_F(ZoneCommandTest, ServeOutlivesAClosedStandardOutput) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("bash");
    LoopbackNamespace netns;
    ASSERT_TRUE(netns.ok());
    const QString group = "239.255.42.11";
    const int port = 16220;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, "lo", netns.name())) << qPrintable(receiver.error());
    addZone({"--name", "Hall", "--address", QStringLiteral("%1:%2").arg(group).arg(port), "--codec", "pcmu",
             "--source", "playlist", "--file", tone("a.wav", 600, 0.5), "--files-loops", "-1", "--scheduler",
             "on", "--repeat", "daily", "--event", "0;08:00"});
    ChildProcess serve;
    serve.setEnvironment(environment);
    // The reader of the service's output takes one byte and leaves; bash becomes the service (exec),
    // with SIGPIPE as a service manager leaves it (this test process may ignore it, and children
    // would inherit that).
    ASSERT_TRUE(serve.start("bash",
                            {"-c",
                             "exec env --default-signal=PIPE \"$0\" serve --clock '2024-05-06 07:59:58' "
                             "> >(head -c 1 > /dev/null)",
                             binDir() + "/quorvactl"},
                            netns.name()));
    // The scheduled start prints a line into the closed pipe.
    ASSERT_TRUE(receiver.waitForPackets(25, 15000)) << qPrintable(serve.errors());
    const int before = receiver.count();
    EXPECT_TRUE(receiver.waitForPackets(before + 50, 5000)) << "the zone died with the service";
    EXPECT_TRUE(serve.isRunning());
    serve.sendSignal(SIGTERM);
    EXPECT_EQ(serve.waitForExit(10000), 0) << qPrintable(serve.errors());
    EXPECT_TRUE(waitUntil([&] { return receiver.hasRtcpType(203); }, 2000)) << "no RTCP BYE";
}

// Another program (here: this test) runs the schedules of the data folder: the service leaves them
// alone, and when that program ends it takes them over, starting by restart recovery the zone its
// schedule leaves playing at 09:30.
TEST_F(ZoneCommandTest, ServeTakesOverTheSchedulesWhenTheirHolderEnds) {
    QAM_REQUIRE_ROOT();
    LoopbackNamespace netns;
    ASSERT_TRUE(netns.ok());
    const QString group = "239.255.42.12";
    const int port = 16230;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, "lo", netns.name())) << qPrintable(receiver.error());
    const int id = addZone({"--name",        "Day",
                            "--address",     QStringLiteral("%1:%2").arg(group).arg(port),
                            "--codec",       "pcmu",
                            "--source",      "playlist",
                            "--file",        tone("a.wav", 600, 0.5),
                            "--files-loops", "-1",
                            "--scheduler",   "on",
                            "--repeat",      "daily",
                            "--event",       "0;08:00",
                            "--event",       "1;18:00"});
    auto holder = std::make_unique<FileLock>(dir.filePath("data/scheduler.lock"));
    ASSERT_TRUE(holder->tryLock()) << qPrintable(holder->error());

    ChildProcess serve;
    startServe(serve, {"--clock", "2024-05-06 09:30:00"}, netns.name());
    const QString waiting = QStringLiteral("is held by process %1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(waitUntil([&] { return logText().contains(waiting); }, 15000)) << qPrintable(logText());
    EXPECT_FALSE(serve.output().contains("started")) << qPrintable(serve.output());
    EXPECT_EQ(receiver.count(), 0);

    holder.reset();
    ASSERT_TRUE(serve.waitForLine(QStringLiteral("zone %1 started (scheduler)").arg(id), 15000))
        << qPrintable(serve.output() + logText());
    EXPECT_TRUE(receiver.waitForPackets(25, 5000));
    EXPECT_TRUE(logText().contains(QStringLiteral("zone %1: restart recovery").arg(id)))
        << qPrintable(logText());
    serve.sendSignal(SIGTERM);
    EXPECT_EQ(serve.waitForExit(10000), 0);
}

// The zone database is replaced by a rename (as a restore from a backup does it): the running service
// notices, opens the new file and serves its zones.
TEST_F(ZoneCommandTest, ServeOpensADatabaseReplacedByARename) {
    QAM_REQUIRE_ROOT();
    LoopbackNamespace netns;
    ASSERT_TRUE(netns.ok());
    addZone({"--name", "Old", "--address", "239.255.42.13:16240", "--source", "playlist", "--file",
             tone("a.wav", 600, 0.5)});
    ChildProcess serve;
    startServe(serve, {}, netns.name());
    EXPECT_TRUE(quorvactl({"zone", "top", "--once"}).out.contains("0 of 1 zones running"));

    // The backup: another data folder's database with two zones.
    const QProcessEnvironment ours = environment;
    environment.insert("QUORVA_DATA_DIR", dir.filePath("backup"));
    addZone({"--name", "New 1", "--address", "239.255.42.13:16242", "--source", "stream", "--stream-url",
             "http://127.0.0.1:9/none"});
    addZone({"--name", "New 2", "--address", "239.255.42.13:16244", "--source", "stream", "--stream-url",
             "http://127.0.0.1:9/none"});
    environment = ours;
    ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("backup/Database/RTP.db")).constData(),
                       QFile::encodeName(dir.filePath("data/Database/RTP.db")).constData()),
              0);
    Result top;
    EXPECT_TRUE(waitUntil(
        [&] {
            top = quorvactl({"zone", "top", "--once"});
            return top.out.contains("0 of 2 zones running");
        },
        15000))
        << qPrintable(top.out + top.err);
    EXPECT_TRUE(logText().contains("was replaced by another file")) << qPrintable(logText());
    serve.sendSignal(SIGTERM);
    EXPECT_EQ(serve.waitForExit(10000), 0);
}

namespace {

// A name server that takes every query and never answers, on 127.0.0.1:53 of a namespace, which
// `ip netns exec` points its programs to (/etc/netns/<name>/resolv.conf, removed afterwards).
class SilentNameServer {
public:
    explicit SilentNameServer(const QString& netns) : m_etc("/etc/netns/" + netns) {
        if (!QDir().mkpath(m_etc) ||
            !writeFile(m_etc + "/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n")) {
            return;
        }
        ScopedNetns inside(netns);
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = inside.ok() && m_socket >= 0 &&
               ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~SilentNameServer() {
        if (m_socket >= 0) {
            ::close(m_socket);
        }
        QDir(m_etc).removeRecursively();
    }
    bool ok() const { return m_ok; }
    // Waits for a query (and drops it): someone is stuck in a lookup.
    bool waitForQuery(int timeoutMs) {
        pollfd fd{m_socket, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) != 1) {
            return false;
        }
        char buffer[1500];
        return ::recv(m_socket, buffer, sizeof(buffer), 0) > 0;
    }

private:
    QString m_etc;
    int m_socket = -1;
    bool m_ok = false;
};

}  // namespace

// A "Live Radio" zone stuck in a host-name lookup (its name server never answers) holds up nothing:
// it stops at once, another zone starts and stops meanwhile, and SIGTERM ends the service.
TEST_F(ZoneCommandTest, AHangingNameLookupHoldsUpNothing) {
    QAM_REQUIRE_ROOT();
    LoopbackNamespace netns;
    ASSERT_TRUE(netns.ok());
    SilentNameServer names(netns.name());
    ASSERT_TRUE(names.ok());
    const QString group = "239.255.42.14";
    const int port = 16250;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, "lo", netns.name())) << qPrintable(receiver.error());
    const int stuck =
        addZone({"--name", "Radio", "--address", QStringLiteral("%1:%2").arg(group).arg(port + 2), "--source",
                 "stream", "--stream-url", "http://radio.quorva-test.example:8000/live"});
    const int lobby =
        addZone({"--name", "Lobby", "--address", QStringLiteral("%1:%2").arg(group).arg(port), "--codec",
                 "pcmu", "--source", "playlist", "--file", tone("a.wav", 600, 0.5), "--files-loops", "-1"});
    ChildProcess serve;
    startServe(serve, {}, netns.name());

    ASSERT_EQ(quorvactl({"zone", "start", QString::number(stuck)}).status, 0);
    ASSERT_TRUE(names.waitForQuery(15000)) << "the stream's host name was never looked up";
    Result r = quorvactl({"zone", "stop", QString::number(stuck)});
    EXPECT_EQ(r.status, 0) << qPrintable(r.out + r.err);
    EXPECT_TRUE(r.out.contains(QStringLiteral("zone %1 stopped").arg(stuck))) << qPrintable(r.out + r.err);

    ASSERT_EQ(quorvactl({"zone", "start", QString::number(stuck)}).status, 0);
    r = quorvactl({"zone", "start", QString::number(lobby)});
    ASSERT_EQ(r.status, 0) << qPrintable(r.out + r.err);
    EXPECT_TRUE(receiver.waitForPackets(25, 5000));
    r = quorvactl({"zone", "stop", QString::number(lobby)});
    EXPECT_EQ(r.status, 0) << qPrintable(r.out + r.err);

    serve.sendSignal(SIGTERM);  // the radio zone is still looking its host up
    EXPECT_EQ(serve.waitForExit(15000), 0) << qPrintable(serve.output() + serve.errors());
    EXPECT_TRUE(serve.output().contains(QStringLiteral("zone %1 stopped").arg(stuck)))
        << qPrintable(serve.output());
}
