// Which zone a call reaches, through "quorvactl serve": two kamailio registrars on two loopback
// addresses hold the same account name, sipp calls through them, straight from their addresses, from
// a host allowed with --sip-allow and from a stranger; every zone's multicast is watched in another
// network namespace. Also the answer to a second caller while a zone carries a call.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <vector>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "SipRawPeer.h"
#include "SipScenarios.h"
#include "SipTestPeers.h"

using namespace qamtest;

namespace {

const char* kServeSipPort = "5070";

DecodedAudio decodePcmu(const std::vector<ReceivedRtp>& packets) {
    PayloadDecoder decoder(0);
    for (const ReceivedRtp& p : packets) {
        decoder.decode(p.payload);
    }
    return decoder.audio();
}

class SipTrunkRoutingTest : public ::testing::Test {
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
    }
    void TearDown() override {
        callers.clear();
        if (serve && serve->isRunning()) {
            serve->terminate(10000);
        }
        serve.reset();
        registrars.clear();
    }
    // A kamailio registrar on address (in the host namespace) that knows zone1, zone2 and caller.
    void startRegistrar(const QString& address) {
        registrars.push_back(std::make_unique<SipKamailio>(
            net.host(), QMap<QString, QString>{{"zone1", "secret"}, {"zone2", "secret"}, {"caller", "pw"}},
            QString(), address));
        QString error;
        ASSERT_TRUE(registrars.back()->start(&error)) << error.toStdString();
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
    // A SIP trunk zone for account@server, sent in PCMU to group:port.
    int addZone(const QString& name, const QString& account, const QString& server, const QString& group,
                int port) {
        const Result r =
            quorvactl({"zone", "add", "--name", name, "--address",
                       QStringLiteral("%1:%2").arg(group).arg(port), "--codec", "pcmu", "--sip-trunk", "on",
                       "--sip-server", server, "--sip-account", account, "--sip-password", "secret"});
        EXPECT_EQ(r.status, 0) << qPrintable(r.out + r.err);
        return r.out.mid(11).trimmed().toInt();  // "added zone N"
    }
    int sipState(int id) {
        const Result r = quorvactl({"zone", "show", QString::number(id), "--json"});
        return QJsonDocument::fromJson(r.out.toUtf8())
            .object()
            .value("runState")
            .toObject()
            .value("sipState")
            .toInt(-1);
    }
    void startServe(const QStringList& extra = {}) {
        serve = std::make_unique<ChildProcess>();
        serve->setEnvironment(environment);
        ASSERT_TRUE(serve->start(
            binDir() + "/quorvactl",
            QStringList{"serve", "--interface", net.hostIf(), "--sip-port", kServeSipPort} + extra,
            net.host()));
        ASSERT_TRUE(serve->waitForLine("serving ", 15000)) << qPrintable(serve->output() + serve->errors());
        ASSERT_TRUE(serve->output().contains(QStringLiteral("SIP trunk on udp port %1").arg(kServeSipPort)))
            << qPrintable(serve->output());
    }
    // How often text occurs in the service's standard output.
    int seen(const QString& text) { return serve->output().count(text); }
    QString serviceLog() {
        return readText(QDir(dir.filePath("data/log")).entryInfoList({"*.log"}).value(0).filePath());
    }
    // A pcap of seconds of a PCMU tone at frequency, for sipp.
    QString tonePcap(double frequency, int seconds) {
        const QString pcap = writeTonePcap(dir.path(), frequency, seconds);
        EXPECT_FALSE(pcap.isEmpty());
        return pcap;
    }
    struct Caller {
        QString target;   // address:port the INVITE goes to
        QString localIp;  // sipp's own address
        QString netns;    // the host namespace when empty
        int sipPort = 5090;
        int mediaPort = 6000;
    };
    // Starts sipp with scenarioText; it stays listed in callers until the test ends.
    ChildProcess* startCaller(const QString& scenarioText, const Caller& caller) {
        const QString file = dir.filePath(QStringLiteral("call%1.xml").arg(callers.size()));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(scenarioText.toUtf8());
        out.close();
        callers.push_back(std::make_unique<ChildProcess>());
        ChildProcess* sipp = callers.back().get();
        sipp->setWorkingDirectory(dir.path());
        EXPECT_TRUE(
            sipp->start(findTool("sipp"),
                        {caller.target, "-sf", file, "-m", "1", "-i", caller.localIp, "-p",
                         QString::number(caller.sipPort), "-mi", caller.localIp, "-mp",
                         QString::number(caller.mediaPort), "-timeout", "40s", "-timeout_error", "-nostdin"},
                        caller.netns.isEmpty() ? net.host() : caller.netns));
        return sipp;
    }
    Caller caller(const QString& target, const QString& localIp, const QString& netns = QString(),
                  int sipPort = 5090, int mediaPort = 6000) const {
        return Caller{target, localIp, netns, sipPort, mediaPort};
    }
    QString serveTarget() const { return QStringLiteral("%1:%2").arg(net.hostIp(), kServeSipPort); }

    QTemporaryDir dir;
    NetNamespacePair net;
    QProcessEnvironment environment;
    std::vector<std::unique_ptr<SipKamailio>> registrars;
    std::unique_ptr<ChildProcess> serve;
    std::vector<std::unique_ptr<ChildProcess>> callers;
};

}  // namespace

// Zone 1 and zone 2 hold the same account on two registrars (127.0.0.1 and 127.0.0.2), zone 3 another
// account on the first. A call reaches only the zone whose registrar sent it and whose user it names;
// a user that no account of the sender has is answered 404 and pages nothing, whoever else has it. A
// host allowed with --sip-allow reaches the account whose user and server it names.
TEST_F(SipTrunkRoutingTest, CallsReachOnlyTheZoneOfTheirServerAndUser) {
    startRegistrar("127.0.0.1");
    startRegistrar("127.0.0.2");
    struct Zone {
        const char* account;
        const char* server;
        const char* group;
        int port;
        int id = -1;
        std::unique_ptr<RtpTestReceiver> receiver;
    } zones[] = {{"zone1", "127.0.0.1", "239.255.44.1", 16400, -1, nullptr},
                 {"zone1", "127.0.0.2", "239.255.44.2", 16410, -1, nullptr},
                 {"zone2", "127.0.0.1", "239.255.44.3", 16420, -1, nullptr}};
    for (Zone& z : zones) {
        z.receiver = std::make_unique<RtpTestReceiver>();
        ASSERT_TRUE(z.receiver->start(z.port, z.group, net.devIf(), net.dev()))
            << qPrintable(z.receiver->error());
        z.id = addZone(QStringLiteral("%1 at %2").arg(z.account, z.server), z.account, z.server, z.group,
                       z.port);
    }
    startServe({"--sip-allow", net.devIp()});
    for (const Zone& z : zones) {
        ASSERT_TRUE(waitUntil([&] { return sipState(z.id) == 2; }, 20000)) << qPrintable(serve->output());
    }
    ASSERT_TRUE(registrars[1]->hasBinding("zone1"));

    const Caller viaFirst = caller("127.0.0.1:5060", "127.0.0.1");
    const Caller viaSecond = caller("127.0.0.2:5060", "127.0.0.1");
    const Caller fromFirst = caller(serveTarget(), "127.0.0.1");
    const Caller fromSecond = caller(serveTarget(), "127.0.0.2");
    const Caller allowed = caller(serveTarget(), net.devIp(), net.dev());
    struct Case {
        const char* label;
        Caller caller;
        QString requestUser;
        QString toUri;   // "" for the Request-URI
        int zone;        // index of the zone that must carry the call, -1: answered 404
        QString logged;  // with a 404: what the log must say
    } cases[] = {
        {"through the second registrar", viaSecond, "zone1", "", 1, ""},
        {"through the first registrar", viaFirst, "zone1", "", 0, ""},
        {"from the second registrar for the first one's account", fromSecond, "zone2", "", -1,
         "user zone2 (To zone2) from 127.0.0.2:5090"},
        {"from the first registrar for a number no zone has", fromFirst, "5551234", "sip:5551234@127.0.0.1",
         -1, "user 5551234 (To 5551234) from 127.0.0.1:5090"},
        {"from an allowed host naming the second server", allowed, "zone1", "sip:zone1@127.0.0.2", 1, ""},
        {"from an allowed host naming no server", allowed, "zone1", "", -1,
         "user zone1 (To zone1) from 10.200.0.2:5090"},
        {"from an allowed host for an unknown user", allowed, "nobody", "", -1,
         "user nobody (To nobody) from 10.200.0.2:5090"},
    };
    const QString tone = tonePcap(1000, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<int> before;
        for (const Zone& z : zones) {
            before.push_back(z.receiver->count());
        }
        const int startsBefore = seen(" started (sip call)");
        if (c.zone >= 0) {
            const QString stopped = QStringLiteral("zone %1 stopped").arg(zones[c.zone].id);
            const int stopsBefore = seen(stopped);
            ChildProcess* call = startCaller(answeredCall(c.requestUser, c.toUri, tone, 2500), c.caller);
            EXPECT_EQ(call->waitForExit(30000), 0) << qPrintable(call->output().right(1500) + call->errors());
            EXPECT_TRUE(waitUntil([&] { return seen(stopped) > stopsBefore; }, 10000))
                << qPrintable(serve->output());
            const std::vector<ReceivedRtp> all = zones[c.zone].receiver->packets();
            ASSERT_GT(int(all.size()) - before[c.zone], 50) << "about 2 s of the call on its zone";
            const DecodedAudio audio =
                decodePcmu(std::vector<ReceivedRtp>(all.begin() + before[c.zone], all.end()));
            EXPECT_NEAR(dominantFrequency(audio.slice(0.3, 1.0), audio.sampleRate), 1000, 5);
        } else {
            ChildProcess* call = startCaller(refusedCall(c.requestUser, c.toUri, 404), c.caller);
            EXPECT_EQ(call->waitForExit(30000), 0) << qPrintable(call->output().right(1500) + call->errors());
            EXPECT_TRUE(waitUntil([&] { return serviceLog().contains(c.logged); }, 5000))
                << qPrintable(serviceLog().right(3000));
        }
        for (size_t i = 0; i < std::size(zones); ++i) {
            if (int(i) != c.zone) {
                EXPECT_EQ(zones[i].receiver->count(), before[i]) << "zone " << i << " was paged";
            }
        }
        EXPECT_EQ(seen(" started (sip call)"), startsBefore + (c.zone >= 0 ? 1 : 0))
            << qPrintable(serve->output());
    }
}

// A datagram from a stranger whose Via claims received=<the registrar's address> is still a stranger's,
// and its answer goes to the sender, not to the address it named: 400 at the stranger's port, nothing
// at the registrar's, nothing paged. Answers are caught on both addresses.
TEST_F(SipTrunkRoutingTest, ForgedReceivedParameterIsRefused) {
    startRegistrar("127.0.0.1");
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(16430, "239.255.44.4", net.devIf(), net.dev()))
        << qPrintable(receiver.error());
    const int id = addZone("Paging", "zone1", "127.0.0.1", "239.255.44.4", 16430);
    startServe();
    ASSERT_TRUE(waitUntil([&] { return sipState(id) == 2; }, 20000)) << qPrintable(serve->output());

    SipRawPeer stranger(net.devIp(), 5090, net.dev());
    SipRawPeer registrarSide("127.0.0.1", 5090, net.host());
    ASSERT_TRUE(stranger.ok() && registrarSide.ok());
    const QByteArray sdp =
        "v=0\r\no=x 1 1 IN IP4 10.200.0.2\r\ns=-\r\nc=IN IP4 10.200.0.2\r\nt=0 0\r\n"
        "m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const QByteArray invite =
        "INVITE sip:zone1@10.200.0.1:5070 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 10.200.0.2:5090;received=127.0.0.1;rport;branch=z9hG4bK-forged-1\r\n"
        "From: \"Intruder\" <sip:intruder@10.200.0.2:5090>;tag=forged\r\n"
        "To: <sip:zone1@10.200.0.1:5070>\r\nCall-ID: forged-1@10.200.0.2\r\nCSeq: 1 INVITE\r\n"
        "Contact: <sip:intruder@10.200.0.2:5090>\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\n"
        "Content-Length: " +
        QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp;
    ASSERT_TRUE(stranger.send(invite, net.hostIp(), 5070));
    // The answers, wherever they go, until a final one and a quiet half second after it.
    QList<int> atStranger;
    QList<int> atRegistrar;
    const auto collect = [](SipRawPeer& peer, QList<int>& statuses, int timeoutMs) {
        const QByteArray message = peer.receive(timeoutMs);
        if (message.contains("forged-1")) {
            statuses.append(SipRawPeer::statusOf(message));
        }
    };
    waitUntil(
        [&] {
            collect(stranger, atStranger, 50);
            collect(registrarSide, atRegistrar, 50);
            return !atStranger.isEmpty() || !atRegistrar.isEmpty();
        },
        5000);
    for (const QByteArray& message : stranger.receiveUntilQuiet(500)) {
        atStranger.append(message.contains("forged-1") ? SipRawPeer::statusOf(message) : 0);
    }
    for (const QByteArray& message : registrarSide.receiveUntilQuiet(100)) {
        atRegistrar.append(message.contains("forged-1") ? SipRawPeer::statusOf(message) : 0);
    }
    EXPECT_EQ(atStranger, QList<int>{400});
    EXPECT_TRUE(atRegistrar.isEmpty()) << atRegistrar.size() << " answers reflected to the named address";
    EXPECT_TRUE(
        waitUntil([&] { return serviceLog().contains("a request whose top Via names received"); }, 5000))
        << qPrintable(serviceLog().right(3000));
    EXPECT_EQ(receiver.count(), 0);
    EXPECT_FALSE(serve->output().contains(" started (sip call)")) << qPrintable(serve->output());
}

// While a zone carries a call, a second caller to its account hears busy (486) and the first call
// goes on, heard on the zone to its end; after it, a new call is taken again.
TEST_F(SipTrunkRoutingTest, SecondCallerGetsBusyAndTheFirstCallGoesOn) {
    startRegistrar("127.0.0.1");
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(16440, "239.255.44.5", net.devIf(), net.dev()))
        << qPrintable(receiver.error());
    const int id = addZone("Paging", "zone1", "127.0.0.1", "239.255.44.5", 16440);
    startServe();
    ASSERT_TRUE(waitUntil([&] { return sipState(id) == 2; }, 20000)) << qPrintable(serve->output());
    const QString started = QStringLiteral("zone %1 started (sip call)").arg(id);
    const QString stopped = QStringLiteral("zone %1 stopped").arg(id);

    ChildProcess* first = startCaller(answeredCall("zone1", "", tonePcap(1000, 6), 6500),
                                      caller("127.0.0.1:5060", "127.0.0.1", QString(), 5090, 6000));
    ASSERT_TRUE(serve->waitForLine(started, 20000)) << qPrintable(serve->output() + first->output());
    ASSERT_TRUE(receiver.waitForPackets(25, 5000));
    const int64_t secondAtUs = RtpTestReceiver::nowUs();
    ChildProcess* second = startCaller(refusedCall("zone1", "", 486),
                                       caller("127.0.0.1:5060", "127.0.0.1", QString(), 5092, 6010));
    EXPECT_EQ(second->waitForExit(30000), 0) << qPrintable(second->output().right(1500) + second->errors());
    EXPECT_TRUE(waitUntil([&] { return serviceLog().contains("486 Busy Here"); }, 5000))
        << qPrintable(serviceLog().right(3000));

    EXPECT_EQ(first->waitForExit(30000), 0) << qPrintable(first->output().right(1500) + first->errors());
    ASSERT_TRUE(serve->waitForLine(stopped, 10000)) << qPrintable(serve->output());
    EXPECT_EQ(seen(started), 1);
    // The first caller is heard from before the second INVITE to the end of its 6 s.
    std::vector<ReceivedRtp> after;
    for (const ReceivedRtp& p : receiver.packets()) {
        if (p.arrivalUs > secondAtUs + 1000000) {
            after.push_back(p);
        }
    }
    ASSERT_GT(after.size(), 150u) << "the first call went on after the second caller";
    const DecodedAudio rest = decodePcmu(after);
    EXPECT_NEAR(dominantFrequency(rest.slice(rest.seconds() - 1.5, 1.0), rest.sampleRate), 1000, 5);

    // The account is free again.
    const int before = receiver.count();
    ChildProcess* third = startCaller(answeredCall("zone1", "", tonePcap(700, 2), 2500),
                                      caller("127.0.0.1:5060", "127.0.0.1", QString(), 5094, 6020));
    EXPECT_EQ(third->waitForExit(30000), 0) << qPrintable(third->output().right(1500) + third->errors());
    ASSERT_TRUE(waitUntil([&] { return seen(stopped) == 2; }, 10000)) << qPrintable(serve->output());
    const std::vector<ReceivedRtp> all = receiver.packets();
    ASSERT_GT(int(all.size()) - before, 50);
    const DecodedAudio again = decodePcmu(std::vector<ReceivedRtp>(all.begin() + before, all.end()));
    EXPECT_NEAR(dominantFrequency(again.slice(0.3, 1.0), again.sampleRate), 700, 5);
}
