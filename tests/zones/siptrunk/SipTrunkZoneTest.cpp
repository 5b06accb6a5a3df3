// SIP trunk zones end to end: "quorvactl serve" registers a zone's account with a real kamailio
// (digest auth), a sipp caller reaches the zone through it, and the caller's tone is decoded from
// the zone's multicast in another network namespace; the zone ends with the call.
#include <gtest/gtest.h>

#include "SipServeFixture.h"

using namespace qamtest;

namespace {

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

class SipTrunkZoneTest : public SipServeFixture {};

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
    } zones[] = {{"zone1", "239.255.43.5", 16340, -1, nullptr}, {"zone2", "239.255.43.6", 16350, -1, nullptr}};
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
