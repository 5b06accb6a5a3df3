#pragma once
// "quorvactl serve" with SIP trunk zones against a real kamailio in a pair of network namespaces: the
// fixture (zones added with quorvactl, the service started, sipp calls placed through kamailio) and
// the sipp scenario pieces the SIP trunk tests share.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "SipTestPeers.h"

namespace qamtest {

inline QString callHeaders(const QString& toUser) {
    return QStringLiteral(
               "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "From: \"Caller\" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag[call_number]\n"
               "To: <sip:%1@[remote_ip]:[remote_port]>")
        .arg(toUser);
}

// An in-dialog request of the caller without a body.
inline QString inDialog(const QString& method, int cseq, const QString& toUser) {
    return QStringLiteral(
               "<send><![CDATA[\n%1 [next_url] SIP/2.0\n%2[peer_tag_param]\nCall-ID: [call_id]\nCSeq: %3 %1\n"
               "[routes]\nContact: <sip:caller@[local_ip]:[local_port]>\nMax-Forwards: 70\nContent-Length: "
               "0\n\n]]></send>\n")
        .arg(method, callHeaders(toUser))
        .arg(cseq);
}

// The tone of pcap, then a pause of ms.
inline QString playFor(const QString& pcap, int ms) {
    return QStringLiteral(
               "<nop><action><exec play_pcap_audio=\"%1\"/></action></nop>\n<pause milliseconds=\"%2\"/>\n")
        .arg(pcap)
        .arg(ms);
}

inline const char* kG711Offer = "0 8\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000";

// A call to user through the registrar: INVITE with the offer (formats and rtpmap lines), ACK, the
// steps of middle (audio, re-INVITEs, pauses), then BYE. The time from INVITE to 200 is sipp's
// response time "answer". The To header names toUser (user when empty).
inline QString callScenario(const QString& user, const QString& middle, const QString& offer = kG711Offer,
                            const QString& toUser = QString()) {
    const QString to = toUser.isEmpty() ? user : toUser;
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"qam\">\n"
               "<send retrans=\"500\" start_rtd=\"answer\"><![CDATA[\n"
               "INVITE sip:%1@[remote_ip]:[remote_port] SIP/2.0\n%2\n"
               "Call-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:caller@[local_ip]:[local_port]>\n"
               "Max-Forwards: 70\nContent-Type: application/sdp\nContent-Length: [len]\n\n"
               "v=0\no=caller 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\n"
               "m=audio [media_port] RTP/AVP %3\n]]></send>\n"
               "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
               "<recv response=\"200\" rrs=\"true\" rtd=\"answer\"/>\n")
               .arg(user, callHeaders(to), offer) +
           inDialog("ACK", 1, to) + middle + inDialog("BYE", 20, to) + "<recv response=\"200\"/>\n" +
           (middle.contains("assign_to=\"seen\"") ? "<Reference variables=\"seen\"/>\n" : "") +
           "</scenario>\n";
}

inline DecodedAudio decodePcmu(const std::vector<ReceivedRtp>& packets) {
    PayloadDecoder decoder(0);
    for (const ReceivedRtp& p : packets) {
        decoder.decode(p.payload);
    }
    return decoder.audio();
}

class SipServeFixture : public ::testing::Test {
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
                         "6000", "-timeout", "40s", "-timeout_error", "-nostdin", "-trace_rtt", "-rtt_freq", "1"},
                        netns.isEmpty() ? net.host() : netns);
        EXPECT_TRUE(started);
        return sipp.get();
    }

    // Milliseconds from the INVITE to its 200 in the last call sipp finished; -1 when unknown.
    double lastAnswerMs() {
        const QFileInfoList files =
            QDir(dir.path()).entryInfoList({"call*_rtt.csv"}, QDir::Files, QDir::Time);
        const QStringList lines = readText(files.value(0).filePath()).split('\n', Qt::SkipEmptyParts);
        bool ok = false;
        const double ms = lines.size() > 1 ? lines.last().split(';').value(1).toDouble(&ok) : -1;
        return ok ? ms : -1;
    }

    // A call from "caller" through kamailio to account with 2 s of a 1 kHz tone: the zone starts (once
    // more than before), the tone is decoded from the zone's group, and the call ends normally.
    void expectPagingCall(int id, RtpTestReceiver& receiver, const QString& account = "zone1") {
        const QString started = QStringLiteral("zone %1 started (sip call)").arg(id);
        const int startsBefore = serve->output().count(started);
        const size_t packetsBefore = receiver.packets().size();
        ChildProcess* call = startCall(callScenario(account, playFor(tonePcap(1000, 2), 2500)));
        ASSERT_TRUE(waitUntil([&] { return serve->output().count(started) > startsBefore; }, 20000))
            << qPrintable(serve->output().right(3000) + call->output() + call->errors());
        EXPECT_EQ(call->waitForExit(30000), 0) << qPrintable(call->output() + call->errors());
        ASSERT_TRUE(receiver.waitForEnd(300, 5000));
        std::vector<ReceivedRtp> packets = receiver.packets();
        packets.erase(packets.begin(), packets.begin() + long(packetsBefore));
        ASSERT_GT(packets.size(), 60u) << "about 2 s of the call on the zone";
        const DecodedAudio audio = decodePcmu(packets);
        EXPECT_NEAR(dominantFrequency(audio.slice(0.5, 1.0), audio.sampleRate), 1000, 5);
    }

    QTemporaryDir dir;
    NetNamespacePair net;
    QProcessEnvironment environment;
    std::unique_ptr<SipKamailio> kamailio;
    std::unique_ptr<ChildProcess> serve;
    std::unique_ptr<ChildProcess> sipp;
    int calls = 0;
};

}  // namespace qamtest
