// Calls through a real kamailio to "quorvactl sip-answer" from sipp and baresip, inside a private
// network namespace: ringing then answer with our SDP, media on ACK, the caller's tone decoded into
// the recording, BYE in both directions, time-outs, out-of-dialog requests and malformed SIP.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "SipTestPeers.h"

namespace {

const char* kCallHeaders =
    "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: \"Caller\" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag[call_number]\n"
    "To: <sip:zone1@[remote_ip]:[remote_port]>";

QString inviteStep(const QString& formats, const QString& rtpmaps) {
    return QStringLiteral(
               "<send retrans=\"500\"><![CDATA[\n"
               "INVITE sip:zone1@[remote_ip]:[remote_port] SIP/2.0\n%1\n"
               "Call-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:caller@[local_ip]:[local_port]>\n"
               "Max-Forwards: 70\nContent-Type: application/sdp\nContent-Length: [len]\n\n"
               "v=0\no=caller 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\n"
               "m=audio [media_port] RTP/AVP %2\n%3]]></send>\n"
               "<recv response=\"100\" optional=\"true\"/>\n"
               "<recv response=\"180\"/>\n"
               "<recv response=\"200\" rrs=\"true\"/>\n")
        .arg(kCallHeaders, formats, rtpmaps);
}

QString inDialogRequest(const QString& method, int cseq) {
    return QStringLiteral(
               "<send><![CDATA[\n%1 [next_url] SIP/2.0\n%2[peer_tag_param]\nCall-ID: [call_id]\nCSeq: %3 %1\n"
               "[routes]\nContact: <sip:caller@[local_ip]:[local_port]>\nMax-Forwards: 70\nContent-Length: "
               "0\n\n"
               "]]></send>\n")
        .arg(method, kCallHeaders)
        .arg(cseq);
}

const char* kAnswerBye =
    "<recv request=\"BYE\" timeout=\"60000\"/>\n"
    "<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
    "Content-Length: 0\n\n]]></send>\n";

QString scenario(const QString& steps) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"qam\">\n%1</scenario>\n")
        .arg(steps);
}

class SipCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        QAM_REQUIRE_TOOL("kamailio");
        QAM_REQUIRE_TOOL("kamcmd");
        QAM_REQUIRE_TOOL("sipp");
        QAM_REQUIRE_TOOL("sox");
        ASSERT_EQ(qamtest::sh(QStringLiteral("ip netns add %1 && ip -n %1 link set lo up").arg(netns)), 0);
        kamailio = std::make_unique<qamtest::SipKamailio>(
            netns, QMap<QString, QString>{{"zone1", "secret"}, {"caller", "pw"}});
        QString error;
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
    }
    void TearDown() override {
        answer.reset();
        kamailio.reset();
        qamtest::sh(QStringLiteral("ip netns del %1 2>/dev/null; true").arg(netns));
    }
    // Starts "quorvactl sip-answer" for zone1 and waits until it is registered.
    void startAnswering(const QString& wav) {
        answer = std::make_unique<qamtest::ChildProcess>();
        ASSERT_TRUE(
            answer->start(qamtest::binDir() + "/quorvactl",
                          {"sip-answer", "--server", "127.0.0.1:5060", "--account", "zone1", "--password",
                           "secret", "--local-port", "5070", "--record", wav, "--seconds", "200"},
                          netns));
        ASSERT_TRUE(answer->waitForLine("registered zone1@127.0.0.1:5060", 10000))
            << answer->output().toStdString();
    }
    // Runs a sipp scenario against target; returns its exit code (0: every step as expected).
    int runSipp(const QString& steps, const QString& target, int timeoutMs,
                const QString& messages = QString(), bool mustPass = true) {
        const QString file = dir.path() + QStringLiteral("/scenario%1.xml").arg(scenarios++);
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(scenario(steps).toUtf8());
        out.close();
        QStringList arguments{target,
                              "-sf",
                              file,
                              "-m",
                              "1",
                              "-i",
                              "127.0.0.1",
                              "-p",
                              "5090",
                              "-mi",
                              "127.0.0.1",
                              "-mp",
                              "6000",
                              "-timeout",
                              QString::number(timeoutMs / 1000) + "s",
                              "-timeout_error",
                              "-nostdin"};
        if (!messages.isEmpty()) {
            arguments << "-trace_msg"
                      << "-message_file" << messages;
        }
        qamtest::ChildProcess sipp;
        sipp.setWorkingDirectory(dir.path());
        if (!sipp.start(qamtest::findTool("sipp"), arguments, netns)) {
            return -1;
        }
        const int code = sipp.waitForExit(timeoutMs + 5000);
        if (code != 0 && mustPass) {
            ADD_FAILURE() << "sipp: " << sipp.output().right(1500).toStdString()
                          << sipp.errors().right(1500).toStdString();
        }
        return code;
    }
    // A pcap of 3 s of 1 kHz tone coded by sox in the given law ("u-law" or "a-law").
    QString tonePcap(const QString& encoding, int payloadType) {
        const QString raw = dir.path() + "/tone." + encoding;
        EXPECT_EQ(qamtest::sh(QStringLiteral("sox -n -r 8000 -c 1 -e %1 -t raw %2 synth 3 sine 1000 vol 0.5")
                                  .arg(encoding, raw)),
                  0);
        QFile file(raw);
        file.open(QIODevice::ReadOnly);
        const QString pcap = raw + ".pcap";
        EXPECT_TRUE(qamtest::sipWriteRtpPcap(pcap, payloadType, file.readAll(), 160, 160));
        return pcap;
    }
    void expectTone(const QString& wav, int expectedRate) {
        std::vector<int16_t> samples;
        int rate = 0, channels = 0;
        ASSERT_TRUE(qamtest::sipReadWav(wav, samples, rate, channels)) << wav.toStdString();
        EXPECT_EQ(rate, expectedRate);
        ASSERT_GT(samples.size() / channels, size_t(rate));  // more than a second of audio
        const qamtest::SipTone tone = qamtest::sipMeasureTone(samples, channels, rate, rate / 5);
        EXPECT_NEAR(tone.frequency, 1000.0, 5.0);
        EXPECT_GT(tone.rms, 5000.0);  // sox's 0.5 amplitude: about 11,500
    }

    QString netns = QStringLiteral("qam_sipcall_%1").arg(::getpid());
    QTemporaryDir dir;
    std::unique_ptr<qamtest::SipKamailio> kamailio;
    std::unique_ptr<qamtest::ChildProcess> answer;
    int scenarios = 0;
};

TEST_F(SipCallTest, SippCallsAreRungAnsweredDecodedAndEndedByBye) {
    struct Case {
        const char* encoding;
        int payloadType;
        QString formats;
        QString expectedMedia;
    } cases[] = {
        {"u-law", 0, "0 8 9 18", "RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"},
        {"a-law", 8, "8 9", "RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        const QString wav = dir.path() + QStringLiteral("/%1.wav").arg(c.encoding);
        startAnswering(wav);
        const QString pcap = tonePcap(c.encoding, c.payloadType);
        const QString messages = dir.path() + QStringLiteral("/%1.msg").arg(c.encoding);
        const QString steps = inviteStep(c.formats, "a=rtpmap:9 G722/8000\n") + inDialogRequest("ACK", 1) +
                              QStringLiteral(
                                  "<nop><action><exec play_pcap_audio=\"%1\"/></action></nop>\n<pause "
                                  "milliseconds=\"3500\"/>\n")
                                  .arg(pcap) +
                              inDialogRequest("BYE", 2) + "<recv response=\"200\"/>\n";
        ASSERT_EQ(runSipp(steps, "127.0.0.1:5060", 20000, messages), 0);
        ASSERT_TRUE(answer->waitForLine("call ended", 5000)) << answer->output().toStdString();
        const QString output = answer->output();
        EXPECT_TRUE(output.contains("incoming call from caller \"Caller\""));
        EXPECT_TRUE(output.contains(c.payloadType == 0 ? "call started PCMU/8000" : "call started PCMA/8000"))
            << output.toStdString();
        answer->terminate();
        EXPECT_TRUE(answer->output().contains("unregistered zone1@127.0.0.1:5060"));
        expectTone(wav, 8000);

        // The 200 carries exactly our SDP: session lines, then the formats both sides know.
        QFile log(messages);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString trace = QString::fromUtf8(log.readAll());
        const QRegularExpression okWithSdp(
            "SIP/2.0 200 [^\\n]*\\n(?:[^\\n]+\\n)*?Content-Type: application/sdp[^\\n]*\\n"
            "(?:[^\\n]+\\n)*\\r?\\n(v=0.*?)(?:\\n\\n|$)",
            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = okWithSdp.match(trace);
        ASSERT_TRUE(match.hasMatch()) << trace.left(3000).toStdString();
        const QString expected = QStringLiteral(
            "v=0\r\no=vorn 0 0 IN IP4 127.0.0.1\r\ns=conversation\r\n"
            "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio ");
        QString sdp = match.captured(1);
        if (sdp.endsWith('\r')) {
            sdp += '\n';  // the trace's blank line took the body's last line feed
        }
        EXPECT_TRUE(sdp.startsWith(expected)) << sdp.toStdString();
        EXPECT_TRUE(sdp.contains(
            QRegularExpression(" 3[56][0-9]{2}[02468] " + QRegularExpression::escape(c.expectedMedia))))
            << sdp.toStdString();
        const int ringing = trace.indexOf("SIP/2.0 180");
        EXPECT_GE(ringing, 0);
        EXPECT_LT(ringing, trace.indexOf("SIP/2.0 200"));
    }
}

TEST_F(SipCallTest, SilentCallerIsHungUpAfterTheMediaTimeout) {
    startAnswering(dir.path() + "/silent.wav");
    // No RTP at all: 20 s later the call is invalid, the next maintenance sends BYE.
    const QString steps = inviteStep("0", "") + inDialogRequest("ACK", 1) + kAnswerBye;
    ASSERT_EQ(runSipp(steps, "127.0.0.1:5060", 50000), 0);
    EXPECT_TRUE(answer->waitForLine("call ended", 5000)) << answer->output().toStdString();
    EXPECT_TRUE(answer->output().contains("call stopped"));
}

TEST_F(SipCallTest, CallerWithoutAckIsReleased) {
    startAnswering(dir.path() + "/noack.wav");
    const QString steps = inviteStep("0", "") + "<pause milliseconds=\"1000\"/>\n";
    ASSERT_EQ(runSipp(steps, "127.0.0.1:5060", 10000), 0);
    // Media never started; the call is still freed.
    EXPECT_TRUE(answer->waitForLine("call ended", 70000)) << answer->output().toStdString();
    EXPECT_FALSE(answer->output().contains("call started"));
}

// The answer keeps every offered m= line, in order, refusing all but the first audio one with port 0;
// an offer without a common audio codec, or without audio, is refused with 488.
TEST_F(SipCallTest, AnswerMirrorsTheOfferedMediaLines) {
    startAnswering(dir.path() + "/mirror.wav");
    const QString video = "m=video 9 RTP/AVP 96\na=rtpmap:96 H264/90000\n";
    struct Case {
        const char* label;
        QString media;
        int status;
        QString mustContain;  // in the answer's SDP
    } cases[] = {
        {"audio then video", "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n" + video, 200,
         "m=audio [0-9]+ RTP/AVP 0.*m=video 0 RTP/AVP 96"},
        {"video then audio", video + "m=audio [media_port] RTP/AVP 8\na=rtpmap:8 PCMA/8000\n", 200,
         "m=video 0 RTP/AVP 96.*m=audio [0-9]+ RTP/AVP 8"},
        {"G.722 only", "m=audio [media_port] RTP/AVP 9\na=rtpmap:9 G722/8000\n", 488, ""},
        {"video only", video, 488, ""},
    };
    int cseq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString invite =
            QStringLiteral(
                "<send retrans=\"500\"><![CDATA[\nINVITE sip:zone1@[remote_ip]:[remote_port] SIP/2.0\n%1\n"
                "Call-ID: [call_id]\nCSeq: %2 INVITE\nContact: <sip:caller@[local_ip]:[local_port]>\n"
                "Max-Forwards: 70\nContent-Type: application/sdp\nContent-Length: [len]\n\n"
                "v=0\no=caller 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\n%3]]></send>\n"
                "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n")
                .arg(kCallHeaders)
                .arg(++cseq)
                .arg(c.media);
        const QString steps =
            c.status == 200
                ? invite +
                      QStringLiteral(
                          "<recv response=\"200\" rrs=\"true\"><action><ereg regexp=\"%1\" "
                          "search_in=\"body\" check_it=\"true\" assign_to=\"seen\"/></action></recv>\n")
                          .arg(c.mustContain) +
                      inDialogRequest("ACK", cseq) + inDialogRequest("BYE", cseq + 1) +
                      "<recv response=\"200\"/>\n"
                : invite + "<recv response=\"488\"/>\n";
        EXPECT_EQ(runSipp(c.status == 200 ? steps + "<Reference variables=\"seen\"/>\n" : steps,
                          "127.0.0.1:5060", 15000),
                  0);
        ++cseq;
    }
    EXPECT_TRUE(answer->waitForLine("incoming call from caller", 5000)) << answer->output().toStdString();
}

TEST_F(SipCallTest, OutOfDialogOptionsAndMessageGetOk) {
    startAnswering(dir.path() + "/options.wav");
    const QString request =
        "<send><![CDATA[\n%1 sip:zone1@127.0.0.1:5070 SIP/2.0\n"
        "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
        "From: <sip:caller@[local_ip]:[local_port]>;tag=[pid]o[call_number]\nTo: <sip:zone1@127.0.0.1:5070>\n"
        "Call-ID: [call_id]\nCSeq: %2 %1\nMax-Forwards: 70\n%3Content-Length: [len]\n\n%4]]></send>\n"
        "<recv response=\"200\"/>\n";
    const QString steps = QString(request).arg("OPTIONS").arg(1).arg("", "") +
                          QString(request).arg("MESSAGE").arg(2).arg("Content-Type: text/plain\n", "hello");
    EXPECT_EQ(runSipp(steps, "127.0.0.1:5070", 10000), 0);
}

// Malformed and hostile requests straight to the user agent: it answers or ignores each one, keeps
// no call for them, and still takes a real call afterwards.
TEST_F(SipCallTest, MalformedRequestsLeaveTheAgentWorking) {
    const QString wav = dir.path() + "/after.wav";
    startAnswering(wav);
    // Straight to the agent from the registrar's address, as kamailio would route it: to the
    // registered Contact, token included.
    const QString contact0 = kamailio->contacts("zone1").value(0);
    ASSERT_TRUE(contact0.startsWith("sip:zone1@127.0.0.1:5070;line=")) << contact0.toStdString();
    const QString head =
        "<send><![CDATA[\nINVITE " + contact0 +
        " SIP/2.0\n%1"
        "From: <sip:caller@[local_ip]:[local_port]>;tag=[pid]m[call_number]\n%2"
        "Call-ID: [call_id]\nCSeq: 1 INVITE\n%3%4Max-Forwards: 70\n%5Content-Length: [len]\n\n%6]]></send>\n";
    const QString via = "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n";
    const QString to = "To: <sip:zone1@127.0.0.1:5070>\n";
    const QString contact = "Contact: <sip:caller@[local_ip]:[local_port]>\n";
    const QString sdpType = "Content-Type: application/sdp\n";
    const QString session = "v=0\no=caller 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n";
    QString many = session + "m=audio 6000 RTP/AVP";
    for (int i = 0; i < 200; ++i) {
        many += QStringLiteral(" %1").arg(96 + i % 32);
    }
    many += "\n";
    for (int i = 0; i < 200; ++i) {
        many += QStringLiteral("a=rtpmap:%1 X%1/8000\n").arg(96 + i % 32);
    }
    struct Case {
        QString label, via, to, contact, type, body, expect;
    } cases[] = {
        {"no Via", "", to, contact, sdpType, "v=0\n", ""},
        {"no To", via, "", contact, sdpType, "v=0\n", ""},
        {"no Contact", via, to, "", sdpType, session + "m=audio 6000 RTP/AVP 0\n", "any"},
        {"broken header", via + "Expires: ::::\n", to, "Contact: <<<sip:\n", sdpType, "v=0\n", "any"},
        {"body not SDP", via, to, contact, "Content-Type: text/plain\n", "hello there", "415"},
        {"no body", via, to, contact, "", "", "488"},
        // Nothing to answer with: no audio line, or no audio codec in common.
        {"SDP without audio", via, to, contact, sdpType, session + "m=video 6000 RTP/AVP 96\n", "488"},
        {"absurd port", via, to, contact, sdpType, session + "m=audio 4000000 RTP/AVP 0\n", "488"},
        {"unknown codecs", via, to, contact, sdpType,
         session + "m=audio 6000 RTP/AVP 96 97\na=rtpmap:96 FOO/8000\na=rtpmap:97 BAR/16000\n", "488"},
        // The SDP parser stops at a line it cannot read; what it read before is not answered.
        {"SDP without session lines", via, to, contact, sdpType,
         "v=0\nc=IN IP4 127.0.0.1\nm=audio 6000 RTP/AVP 0\n", "488"},
        {"SDP cut short by an unreadable line", via, to, contact, sdpType,
         session + "m=audio 6000 RTP/AVP 0 96\na=rtpmap:\na=rtpmap:96 opus/48000/2\n", "488"},
        {"200 rtpmap entries", via, to, contact, sdpType, many, "488"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        QString steps = QString(head).arg(c.via, c.to).arg(QString()).arg(c.contact, c.type, c.body) +
                        "<recv response=\"100\" optional=\"true\"/>\n";
        if (c.expect == "any" || c.expect.isEmpty()) {
            // Refused, answered or dropped: whatever comes back, the agent must survive it (checked below).
            steps += "<pause milliseconds=\"500\"/>\n";
            runSipp(steps, "127.0.0.1:5070", 15000, QString(), false);
            continue;
        } else {
            steps += "<recv response=\"" + c.expect +
                     "\"/>\n<send><![CDATA[\nACK sip:zone1@127.0.0.1:5070 SIP/2.0\n" + via +
                     "From: <sip:caller@[local_ip]:[local_port]>;tag=[pid]m[call_number]\n"
                     "To: <sip:zone1@127.0.0.1:5070>[peer_tag_param]\nCall-ID: [call_id]\nCSeq: 1 "
                     "ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n";
        }
        EXPECT_EQ(runSipp(steps, "127.0.0.1:5070", 15000), 0);
    }
    EXPECT_FALSE(answer->output().contains("call started")) << answer->output().toStdString();

    // Still answering: a normal call through kamailio is decoded.
    const QString pcap = tonePcap("u-law", 0);
    const QString steps = inviteStep("0", "") + inDialogRequest("ACK", 1) +
                          QStringLiteral(
                              "<nop><action><exec play_pcap_audio=\"%1\"/></action></nop>\n"
                              "<pause milliseconds=\"3500\"/>\n")
                              .arg(pcap) +
                          inDialogRequest("BYE", 2) + "<recv response=\"200\"/>\n";
    ASSERT_EQ(runSipp(steps, "127.0.0.1:5060", 20000), 0);
    ASSERT_TRUE(answer->waitForLine("call started PCMU/8000", 5000));
    answer->terminate();
    expectTone(wav, 8000);
}

TEST_F(SipCallTest, BaresipOpusCallIsDecoded) {
    QAM_REQUIRE_TOOL("baresip");
    const QString wav = dir.path() + "/opus.wav";
    startAnswering(wav);
    const QString home = dir.path() + "/baresip";
    QDir().mkpath(home);
    const QString tone = dir.path() + "/tone48k.wav";
    ASSERT_EQ(
        qamtest::sh(QStringLiteral("sox -n -r 48000 -c 2 -b 16 %1 synth 8 sine 1000 vol 0.5").arg(tone)), 0);
    QFile config(home + "/config");
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral("sip_listen 127.0.0.1:5080\nnet_interface 127.0.0.1\naudio_source aufile,%1\n"
                                "audio_player aufile,%2/heard.wav\naudio_alert aufile,%2/alert.wav\n"
                                "module_path /usr/lib/baresip/modules\nmodule opus.so\nmodule g711.so\n"
                                "module aufile.so\nmodule_app account.so\nmodule_app menu.so\n"
                                "opus_stereo yes\nopus_sprop_stereo yes\n")
                     .arg(tone, home)
                     .toUtf8());
    config.close();
    QFile accounts(home + "/accounts");
    accounts.open(QIODevice::WriteOnly);
    accounts.write("<sip:caller@127.0.0.1>;auth_pass=pw;regint=60;audio_codecs=opus/48000/2\n");
    accounts.close();
    qamtest::ChildProcess baresip;
    ASSERT_TRUE(baresip.start(qamtest::findTool("baresip"),
                              {"-f", home, "-t", "10", "-e", "/dial sip:zone1@127.0.0.1"}, netns));
    EXPECT_TRUE(answer->waitForLine("call started opus/48000", 15000))
        << answer->output().toStdString() << baresip.output().right(2000).toStdString();
    baresip.waitForExit(20000);
    EXPECT_TRUE(answer->waitForLine("call ended", 10000)) << answer->output().toStdString();
    answer->terminate();
    expectTone(wav, 48000);
}

}  // namespace
