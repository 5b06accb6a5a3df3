// SIP trunk zones end to end: "quorvactl serve" registers a zone's account with a real kamailio
// (digest auth), a sipp caller reaches the zone through it, and the caller's tone is decoded from
// the zone's multicast in another network namespace; the zone ends with the call.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "SipTestPeers.h"

using namespace qamtest;

namespace {

QString callHeaders(const QString& toUser) {
    return QStringLiteral(
               "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "From: \"Caller\" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag[call_number]\n"
               "To: <sip:%1@[remote_ip]:[remote_port]>")
        .arg(toUser);
}

// An in-dialog request of the caller without a body.
QString inDialog(const QString& method, int cseq, const QString& toUser) {
    return QStringLiteral(
               "<send><![CDATA[\n%1 [next_url] SIP/2.0\n%2[peer_tag_param]\nCall-ID: [call_id]\nCSeq: %3 %1\n"
               "[routes]\nContact: <sip:caller@[local_ip]:[local_port]>\nMax-Forwards: 70\nContent-Length: "
               "0\n\n]]></send>\n")
        .arg(method, callHeaders(toUser))
        .arg(cseq);
}

// The tone of pcap, then a pause of ms.
QString playFor(const QString& pcap, int ms) {
    return QStringLiteral(
               "<nop><action><exec play_pcap_audio=\"%1\"/></action></nop>\n<pause milliseconds=\"%2\"/>\n")
        .arg(pcap)
        .arg(ms);
}

// A re-INVITE with PCMU in direction (sendrecv, inactive, ...); our 200 must answer it with
// expected in its SDP; then the ACK.
QString reinvite(const QString& direction, int cseq, const QString& expected, const QString& toUser) {
    return QStringLiteral(
               "<send retrans=\"500\"><![CDATA[\nINVITE [next_url] SIP/2.0\n%1[peer_tag_param]\n"
               "Call-ID: [call_id]\nCSeq: %2 INVITE\n[routes]\nContact: "
               "<sip:caller@[local_ip]:[local_port]>\n"
               "Max-Forwards: 70\nContent-Type: application/sdp\nContent-Length: [len]\n\n"
               "v=0\no=caller 1 %2 IN IP4 [local_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\n"
               "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=%3\n]]></send>\n"
               "<recv response=\"100\" optional=\"true\"/>\n"
               "<recv response=\"200\"><action><ereg regexp=\"%4\" search_in=\"body\" check_it=\"true\" "
               "assign_to=\"seen\"/></action></recv>\n")
               .arg(callHeaders(toUser))
               .arg(cseq)
               .arg(direction, expected) +
           inDialog("ACK", cseq, toUser);
}

const char* kG711Offer = "0 8\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000";

// A call to user through the registrar: INVITE with the offer (formats and rtpmap lines), ACK, the
// steps of middle (audio, re-INVITEs, pauses), then BYE. The To header names toUser (user when empty).
QString callScenario(const QString& user, const QString& middle, const QString& offer = kG711Offer,
                     const QString& toUser = QString()) {
    const QString to = toUser.isEmpty() ? user : toUser;
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"qam\">\n"
               "<send retrans=\"500\"><![CDATA[\n"
               "INVITE sip:%1@[remote_ip]:[remote_port] SIP/2.0\n%2\n"
               "Call-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:caller@[local_ip]:[local_port]>\n"
               "Max-Forwards: 70\nContent-Type: application/sdp\nContent-Length: [len]\n\n"
               "v=0\no=caller 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\n"
               "m=audio [media_port] RTP/AVP %3\n]]></send>\n"
               "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
               "<recv response=\"200\" rrs=\"true\"/>\n")
               .arg(user, callHeaders(to), offer) +
           inDialog("ACK", 1, to) + middle + inDialog("BYE", 20, to) + "<recv response=\"200\"/>\n" +
           (middle.contains("assign_to=\"seen\"") ? "<Reference variables=\"seen\"/>\n" : "") +
           "</scenario>\n";
}

// An INVITE sent straight to the trunk's port, expected to be refused with 403.
QString refusedScenario(const QString& user) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"qam\">\n"
               "<send retrans=\"500\"><![CDATA[\n"
               "INVITE sip:%1@[remote_ip]:[remote_port] SIP/2.0\n"
               "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "From: \"Intruder\" <sip:intruder@[local_ip]:[local_port]>;tag=[pid]SIPpTag[call_number]\n"
               "To: <sip:%1@[remote_ip]:[remote_port]>\n"
               "Call-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:intruder@[local_ip]:[local_port]>\n"
               "Max-Forwards: 70\nContent-Type: application/sdp\nContent-Length: [len]\n\n"
               "v=0\no=x 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\n"
               "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n]]></send>\n"
               "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"403\"/>\n</scenario>\n")
        .arg(user);
}

class SipTrunkZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        QAM_REQUIRE_TOOL("kamailio");
        QAM_REQUIRE_TOOL("kamcmd");
        QAM_REQUIRE_TOOL("sipp");
        QAM_REQUIRE_TOOL("sox");
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(net.ok()) << qPrintable(net.error());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUORVA_DATA_DIR", dir.filePath("data"));
        kamailio = std::make_unique<SipKamailio>(
            net.host(), QMap<QString, QString>{{"zone1", "secret"}, {"zone2", "secret"}, {"caller", "pw"}});
        QString error;
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
    }
    void TearDown() override {
        if (serve && serve->isRunning()) {
            serve->terminate(10000);
        }
        serve.reset();
        kamailio.reset();
    }
    struct Result {
        int status = -1;
        QString out, err;
    };
    Result quorvactl(const QStringList& arguments) {
        ChildProcess process;
        process.setEnvironment(environment);
        EXPECT_TRUE(process.start(binDir() + "/quorvactl", arguments));
        Result result;
        result.status = process.waitForExit(30000);
        result.out = process.output();
        result.err = process.errors();
        return result;
    }
    int addZone(const QStringList& fields) {
        const Result r = quorvactl(QStringList{"zone", "add"} + fields);
        EXPECT_EQ(r.status, 0) << qPrintable(r.out + r.err);
        return r.out.mid(11).trimmed().toInt();  // "added zone N"
    }
    QJsonObject runState(int id) {
        const Result r = quorvactl({"zone", "show", QString::number(id), "--json"});
        EXPECT_EQ(r.status, 0) << qPrintable(r.err);
        return QJsonDocument::fromJson(r.out.toUtf8()).object().value("runState").toObject();
    }
    bool waitForSipState(int id, int state, int timeoutMs) {
        return waitUntil([&] { return runState(id).value("sipState").toInt(-1) == state; }, timeoutMs);
    }
    void startServe(int sipPort) {
        serve = std::make_unique<ChildProcess>();
        serve->setEnvironment(environment);
        ASSERT_TRUE(serve->start(
            binDir() + "/quorvactl",
            {"serve", "--interface", net.hostIf(), "--sip-port", QString::number(sipPort)}, net.host()));
        ASSERT_TRUE(serve->waitForLine("serving ", 15000)) << qPrintable(serve->output() + serve->errors());
        ASSERT_TRUE(serve->output().contains(QStringLiteral("SIP trunk on udp port %1").arg(sipPort)))
            << qPrintable(serve->output());
    }
    // A pcap of seconds of a PCMU tone at frequency, for sipp.
    QString tonePcap(double frequency, int seconds, const QMap<int, QPair<int, QByteArray>>& replaced = {}) {
        const QString raw = dir.filePath(QStringLiteral("tone%1_%2.ulaw").arg(frequency).arg(calls));
        EXPECT_EQ(sh(QStringLiteral("sox -n -r 8000 -c 1 -e u-law -t raw %1 synth %2 sine %3 vol 0.5")
                         .arg(raw)
                         .arg(seconds)
                         .arg(frequency)),
                  0);
        QFile file(raw);
        file.open(QIODevice::ReadOnly);
        const QString pcap = raw + ".pcap";
        EXPECT_TRUE(sipWriteRtpPcap(pcap, 0, file.readAll(), 160, 160, replaced));
        return pcap;
    }
    // Runs sipp with the scenario against kamailio in the host namespace (sipp's media on port 6000).
    ChildProcess* startCall(const QString& scenarioText, const QString& target = "127.0.0.1:5060",
                            const QString& localIp = "127.0.0.1", const QString& netns = QString()) {
        const QString file = dir.filePath(QStringLiteral("call%1.xml").arg(calls++));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(scenarioText.toUtf8());
        out.close();
        sipp = std::make_unique<ChildProcess>();
        sipp->setWorkingDirectory(dir.path());
        const bool started =
            sipp->start(findTool("sipp"),
                        {target, "-sf", file, "-m", "1", "-i", localIp, "-p", "5090", "-mi", localIp, "-mp",
                         "6000", "-timeout", "40s", "-timeout_error", "-nostdin"},
                        netns.isEmpty() ? net.host() : netns);
        EXPECT_TRUE(started);
        return sipp.get();
    }

    QTemporaryDir dir;
    NetNamespacePair net;
    QProcessEnvironment environment;
    std::unique_ptr<SipKamailio> kamailio;
    std::unique_ptr<ChildProcess> serve;
    std::unique_ptr<ChildProcess> sipp;
    int calls = 0;
};

DecodedAudio decodePcmu(const std::vector<ReceivedRtp>& packets) {
    PayloadDecoder decoder(0);
    for (const ReceivedRtp& p : packets) {
        decoder.decode(p.payload);
    }
    return decoder.audio();
}

}  // namespace

// The zone's account registers (state 2), a call to it starts the zone in SIP call mode, the caller's
// 1 kHz tone reaches the multicast group in the other namespace, and the zone stops on BYE.
TEST_F(SipTrunkZoneTest, CallIsBroadcastOnTheZoneUntilBye) {
    const QString group = "239.255.43.1";
    const int port = 16300;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << qPrintable(receiver.error());
    const int id = addZone({"--name", "Paging", "--address", QStringLiteral("%1:%2").arg(group).arg(port),
                            "--codec", "pcmu", "--sip-trunk", "on", "--sip-server", "127.0.0.1", "--sip-port",
                            "5060", "--sip-account", "zone1", "--sip-password", "secret"});
    startServe(5070);
    ASSERT_TRUE(waitForSipState(id, 2, 20000)) << qPrintable(serve->output() + kamailio->log().right(2000));
    EXPECT_TRUE(kamailio->hasBinding("zone1"));
    EXPECT_FALSE(runState(id).value("running").toBool());

    ChildProcess* call = startCall(callScenario("zone1", playFor(tonePcap(1000, 3), 3500)));
    ASSERT_TRUE(serve->waitForLine(QStringLiteral("zone %1 started (sip call)").arg(id), 20000))
        << qPrintable(serve->output() + call->output() + call->errors());
    const QJsonObject during = runState(id);
    EXPECT_TRUE(during.value("running").toBool());
    EXPECT_EQ(during.value("mode").toInt(), 2);
    EXPECT_EQ(during.value("kind").toInt(), 6);
    EXPECT_EQ(during.value("sipState").toInt(), 2);

    EXPECT_EQ(call->waitForExit(30000), 0) << qPrintable(call->output() + call->errors());
    ASSERT_TRUE(serve->waitForLine(QStringLiteral("zone %1 stopped").arg(id), 10000))
        << qPrintable(serve->output());
    ASSERT_TRUE(receiver.waitForEnd(300, 5000));
    const std::vector<ReceivedRtp> packets = receiver.packets();
    ASSERT_GT(packets.size(), 100u) << "about 3 s of the call on the zone";
    for (const ReceivedRtp& p : packets) {
        ASSERT_EQ(p.header.payloadType, 0);
    }
    const DecodedAudio audio = decodePcmu(packets);
    EXPECT_NEAR(dominantFrequency(audio.slice(0.5, 2.0), audio.sampleRate), 1000, 5);
    EXPECT_FALSE(runState(id).value("running").toBool());
    EXPECT_EQ(runState(id).value("sipState").toInt(), 2) << "still registered after the call";

    // On SIGTERM the account is unregistered before the service ends.
    serve->sendSignal(SIGTERM);
    EXPECT_EQ(serve->waitForExit(15000), 0);
    EXPECT_FALSE(kamailio->hasBinding("zone1")) << qPrintable(kamailio->locationDump());
}

// A call to a zone that already plays its playlist pre-empts the playlist: only the caller is heard
// until BYE, then the playlist again, and the zone runs on as the user started it.
TEST_F(SipTrunkZoneTest, CallPreemptsARunningPlaylistUntilBye) {
    const QString group = "239.255.43.2";
    const int port = 16310;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << qPrintable(receiver.error());
    const QString playlist = dir.filePath("music.wav");
    ASSERT_TRUE(writeToneWav(playlist, {500, 2.0, 8000, 1, 0.5}));
    const int id =
        addZone({"--name",        "Lobby",  "--address",      QStringLiteral("%1:%2").arg(group).arg(port),
                 "--codec",       "pcmu",   "--source",       "playlist",
                 "--file",        playlist, "--files-loops",  "-1",
                 "--sip-trunk",   "on",     "--sip-server",   "127.0.0.1",
                 "--sip-account", "zone1",  "--sip-password", "secret"});
    startServe(5072);
    ASSERT_TRUE(waitForSipState(id, 2, 20000)) << qPrintable(serve->output());
    const Result started = quorvactl({"zone", "start", QString::number(id)});
    ASSERT_EQ(started.status, 0) << qPrintable(started.out + started.err);
    ASSERT_TRUE(receiver.waitForPackets(25, 5000));

    const int64_t callStartUs = RtpTestReceiver::nowUs();
    ChildProcess* call = startCall(callScenario("zone1", playFor(tonePcap(1000, 3), 3000)));
    EXPECT_EQ(call->waitForExit(30000), 0) << qPrintable(call->output() + call->errors());
    const int64_t byeUs = RtpTestReceiver::nowUs();
    const QJsonObject state = runState(id);
    EXPECT_TRUE(state.value("running").toBool()) << "the playlist zone ends with the call";
    EXPECT_EQ(state.value("mode").toInt(), 0);
    EXPECT_EQ(state.value("kind").toInt(), 1);
    ASSERT_TRUE(waitUntil([&] { return receiver.packets().back().arrivalUs > byeUs + 2000000; }, 10000));
    EXPECT_EQ(quorvactl({"zone", "stop", QString::number(id)}).status, 0);

    // The call's audio arrives within about a second of the INVITE and lasts 3 s.
    std::vector<ReceivedRtp> during, after;
    for (const ReceivedRtp& p : receiver.packets()) {
        if (p.arrivalUs > callStartUs + 1500000 && p.arrivalUs < callStartUs + 3000000) {
            during.push_back(p);
        } else if (p.arrivalUs > byeUs + 500000) {
            after.push_back(p);
        }
    }
    ASSERT_GT(during.size(), 50u);
    ASSERT_GT(after.size(), 50u);
    const DecodedAudio call1k = decodePcmu(during);
    const DecodedAudio music = decodePcmu(after);
    EXPECT_NEAR(dominantFrequency(call1k.slice(0.0, 1.0), call1k.sampleRate), 1000, 5) << "the call is heard";
    EXPECT_NEAR(dominantFrequency(music.slice(0.0, 1.0), music.sampleRate), 500, 5) << "then the playlist";
}

// Only the account's registrar (and its proxy) may page the zone: an INVITE straight from another
// host is answered 403, logged, and starts nothing.
TEST_F(SipTrunkZoneTest, InviteFromAForeignHostIsRefused) {
    const int id =
        addZone({"--name", "Paging", "--address", "239.255.43.3:16320", "--codec", "pcmu", "--sip-trunk",
                 "on", "--sip-server", "127.0.0.1", "--sip-account", "zone1", "--sip-password", "secret"});
    startServe(5074);
    ASSERT_TRUE(waitForSipState(id, 2, 20000)) << qPrintable(serve->output());
    ChildProcess* call = startCall(refusedScenario("zone1"), net.hostIp() + ":5074", net.devIp(), net.dev());
    EXPECT_EQ(call->waitForExit(30000), 0) << qPrintable(call->output() + call->errors());
    EXPECT_FALSE(runState(id).value("running").toBool());
    serve->sendSignal(SIGTERM);
    EXPECT_EQ(serve->waitForExit(15000), 0);
    const QString log = readText(QDir(dir.filePath("data/log")).entryInfoList({"*.log"}).value(0).filePath());
    EXPECT_TRUE(log.contains("INVITE from 10.200.0.2 refused")) << qPrintable(log.right(3000));
}

// Comfort noise, telephone events and a type nobody offered in the middle of a call are skipped:
// the page goes on to its end with the caller's tone.
TEST_F(SipTrunkZoneTest, StrayPayloadsDoNotEndAPage) {
    const QString group = "239.255.43.4";
    const int port = 16330;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << qPrintable(receiver.error());
    const int id = addZone({"--name", "Paging", "--address", QStringLiteral("%1:%2").arg(group).arg(port),
                            "--codec", "pcmu", "--sip-trunk", "on", "--sip-server", "127.0.0.1",
                            "--sip-account", "zone1", "--sip-password", "secret"});
    startServe(5076);
    ASSERT_TRUE(waitForSipState(id, 2, 20000)) << qPrintable(serve->output());
    const QMap<int, QPair<int, QByteArray>> strays{{50, {13, QByteArray(1, char(0x40))}},
                                                   {51, {101, QByteArray::fromHex("050a00a0")}},
                                                   {52, {101, QByteArray::fromHex("058a0140")}},
                                                   {53, {96, QByteArray(20, char(1))}}};
    const QString offer = "0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-16";
    ChildProcess* call = startCall(callScenario("zone1", playFor(tonePcap(1000, 3, strays), 3500), offer));
    EXPECT_EQ(call->waitForExit(30000), 0) << qPrintable(call->output() + call->errors());
    ASSERT_TRUE(serve->waitForLine(QStringLiteral("zone %1 stopped").arg(id), 10000))
        << qPrintable(serve->output());
    ASSERT_TRUE(receiver.waitForEnd(300, 5000));
    const std::vector<ReceivedRtp> packets = receiver.packets();
    // 150 packets were played, 4 of them stray; a page cut at the comfort noise has about 50.
    EXPECT_GT(packets.size(), 130u);
    const DecodedAudio audio = decodePcmu(packets);
    EXPECT_NEAR(dominantFrequency(audio.slice(1.5, 1.0), audio.sampleRate), 1000, 5) << "after the strays";
}

// Two zones on one trunk: the call is delivered to the account the registrar routed it to (the
// Request-URI), even when the To header names neither account.
TEST_F(SipTrunkZoneTest, TwoZonesOnOneTrunkAreNotCrossed) {
    struct Zone {
        QString account;
        QString group;
        int port;
        int id = -1;
        std::unique_ptr<RtpTestReceiver> receiver;
    } zones[] = {{"zone1", "239.255.43.5", 16340}, {"zone2", "239.255.43.6", 16350}};
    for (Zone& z : zones) {
        z.receiver = std::make_unique<RtpTestReceiver>();
        ASSERT_TRUE(z.receiver->start(z.port, z.group, net.devIf(), net.dev()))
            << qPrintable(z.receiver->error());
        z.id = addZone({"--name", z.account, "--address", QStringLiteral("%1:%2").arg(z.group).arg(z.port),
                        "--codec", "pcmu", "--sip-trunk", "on", "--sip-server", "127.0.0.1", "--sip-account",
                        z.account, "--sip-password", "secret"});
    }
    startServe(5078);
    for (const Zone& z : zones) {
        ASSERT_TRUE(waitForSipState(z.id, 2, 20000)) << qPrintable(serve->output());
    }
    ChildProcess* call =
        startCall(callScenario("zone2", playFor(tonePcap(1000, 2), 2500), kG711Offer, "reception"));
    EXPECT_EQ(call->waitForExit(30000), 0) << qPrintable(call->output() + call->errors());
    ASSERT_TRUE(serve->waitForLine(QStringLiteral("zone %1 stopped").arg(zones[1].id), 10000))
        << qPrintable(serve->output());
    EXPECT_GT(zones[1].receiver->count(), 50);
    EXPECT_EQ(zones[0].receiver->count(), 0) << "the call went to the other zone";
    EXPECT_FALSE(serve->output().contains(QStringLiteral("zone %1 started").arg(zones[0].id)));
}

// A caller who puts the call on hold (re-INVITE with a=inactive) sends nothing for longer than the
// media time-out: the call and the page go on, and the caller is heard again after taking it back.
TEST_F(SipTrunkZoneTest, HoldOutlastsTheMediaTimeout) {
    const QString group = "239.255.43.7";
    const int port = 16360;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << qPrintable(receiver.error());
    const int id = addZone({"--name", "Paging", "--address", QStringLiteral("%1:%2").arg(group).arg(port),
                            "--codec", "pcmu", "--sip-trunk", "on", "--sip-server", "127.0.0.1",
                            "--sip-account", "zone1", "--sip-password", "secret"});
    startServe(5082);
    ASSERT_TRUE(waitForSipState(id, 2, 20000)) << qPrintable(serve->output());
    const QString tone = tonePcap(1000, 1);
    const QString steps = playFor(tone, 1500) + reinvite("inactive", 2, "a=inactive", "zone1") +
                          "<pause milliseconds=\"22000\"/>\n" + reinvite("sendrecv", 3, "m=audio", "zone1") +
                          playFor(tone, 1500);
    ChildProcess* call = startCall(callScenario("zone1", steps));
    // sipp fails on a BYE from us: the call was not ended while on hold.
    EXPECT_EQ(call->waitForExit(60000), 0) << qPrintable(call->output() + call->errors());
    ASSERT_TRUE(serve->waitForLine(QStringLiteral("zone %1 stopped").arg(id), 10000))
        << qPrintable(serve->output());
    const std::vector<ReceivedRtp> packets = receiver.packets();
    ASSERT_GT(packets.size(), 80u) << "a second of tone before and after the hold";
    // The last packets are the tone after the hold.
    const std::vector<ReceivedRtp> last(packets.end() - 40, packets.end());
    const DecodedAudio audio = decodePcmu(last);
    EXPECT_NEAR(dominantFrequency(audio.slice(0.1, 0.6), audio.sampleRate), 1000, 5);
}

// Zones edited with "quorvactl zone" while the service runs: a new SIP trunk zone registers, a new
// account or password takes over the registration, a deleted zone's account is dropped; the other
// zone's registration is left alone throughout.
TEST_F(SipTrunkZoneTest, ServeFollowsZoneEditsWithoutRestart) {
    const QStringList trunk = {"--codec", "pcmu", "--sip-trunk", "on", "--sip-server", "127.0.0.1"};
    const int steady = addZone(QStringList{"--name", "Steady", "--address", "239.255.43.9:16380",
                                           "--sip-account", "caller", "--sip-password", "pw"} +
                               trunk);
    startServe(5086);
    ASSERT_TRUE(waitForSipState(steady, 2, 20000)) << qPrintable(serve->output());
    const int steadyRegisters = kamailio->registerCount("caller");

    const int id = addZone(QStringList{"--name", "Added", "--address", "239.255.43.10:16390", "--sip-account",
                                       "zone1", "--sip-password", "secret"} +
                           trunk);
    ASSERT_TRUE(waitForSipState(id, 2, 20000)) << qPrintable(serve->output());
    EXPECT_TRUE(kamailio->hasBinding("zone1"));

    struct Edit {
        const char* label;
        QStringList fields;
        int state;            // sipState the zone reaches
        const char* bound;    // account kamailio then holds a binding for
        const char* unbound;  // account whose binding is gone ("" for none)
    } edits[] = {
        {"other account", {"--sip-account", "zone2"}, 2, "zone2", "zone1"},
        {"wrong password", {"--sip-password", "wrong"}, 4, "zone2", ""},
        {"password put right", {"--sip-password", "secret"}, 2, "zone2", ""},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.label);
        const Result r = quorvactl(QStringList{"zone", "update", QString::number(id)} + e.fields);
        ASSERT_EQ(r.status, 0) << qPrintable(r.out + r.err);
        EXPECT_TRUE(waitForSipState(id, e.state, 20000))
            << runState(id).value("sipState").toInt() << qPrintable(serve->output());
        EXPECT_TRUE(kamailio->hasBinding(e.bound));
        if (*e.unbound) {
            EXPECT_TRUE(waitUntil([&] { return !kamailio->hasBinding(e.unbound); }, 10000))
                << qPrintable(kamailio->locationDump());
        }
    }

    const Result removed = quorvactl({"zone", "delete", QString::number(id)});
    ASSERT_EQ(removed.status, 0) << qPrintable(removed.out + removed.err);
    EXPECT_TRUE(waitUntil([&] { return !kamailio->hasBinding("zone2"); }, 10000))
        << qPrintable(kamailio->locationDump());
    EXPECT_EQ(runState(steady).value("sipState").toInt(), 2);
    EXPECT_EQ(kamailio->registerCount("caller"), steadyRegisters) << "the untouched account registered again";
}
