// The guard in front of the SIP stack, with the user agent listening in a private network namespace
// and peers played by the test on plain UDP sockets from addresses of their choice.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <atomic>
#include <cstdio>

#include "SipNetns.h"
#include "SipRawPeer.h"
#include "sip/SipAccount.h"
#include "sip/SipAccountObserver.h"
#include "sip/SipDatagramCheck.h"
#include "sip/SipDatagramGuard.h"
#include "sip/SipDatagramSource.h"
#include "sip/SipLibraryLog.h"
#include "sip/SipStack.h"
#include "sip/SipUserAgent.h"

using qamtest::SipRawPeer;

namespace {

constexpr int kAgentPort = 5070;

QByteArray invite(const QString& callId, const QString& viaHost) {
    const QByteArray sdp =
        "v=0\r\no=caller 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
        "m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    return QStringLiteral(
               "INVITE sip:zone1@127.0.0.1:%1 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP %2:5099;branch=z9hG4bK-%3;rport\r\n"
               "From: <sip:caller@%2>;tag=a%3\r\nTo: <sip:zone1@127.0.0.1>\r\n"
               "Call-ID: %3\r\nCSeq: 1 INVITE\r\nContact: <sip:caller@%2:5099>\r\n"
               "Max-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: %4\r\n\r\n")
               .arg(kAgentPort)
               .arg(viaHost, callId)
               .arg(sdp.size())
               .toUtf8() +
           sdp;
}

// Notes where the datagram of each INVITE came from, as the stack reports it while dispatching.
class SourceRecorder : public SipAccountObserver {
public:
    void onCallInvite(SipAccount*, SipCall*, const SipPayloadList&, const SipPayloadList&) override {
        QMutexLocker lock(&mutex);
        sources.append(SipDatagramSource::currentAddress() + ":" +
                       QString::number(SipDatagramSource::currentPort()));
    }
    QStringList seen() {
        QMutexLocker lock(&mutex);
        return sources;
    }
    QMutex mutex;
    QStringList sources;
};

class SipDatagramGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        netns = std::make_unique<SipNetns>();
        ASSERT_TRUE(netns->ok());
        ASSERT_EQ(userAgent.init(kAgentPort, true), 0);
        {
            SipUserAgent::AccountsLock lock(userAgent);
            account = userAgent.addAccount(
                {.host = "127.0.0.1", .port = 5062, .user = "zone1", .password = "pw", .expires = 3600});
            account->setObserver(&recorder);
        }
    }
    void TearDown() override {
        userAgent.stop();
        netns.reset();
    }
    std::unique_ptr<SipNetns> netns;
    SipUserAgent userAgent;
    SipAccount* account = nullptr;
    SourceRecorder recorder;
};

// While the stack dispatches an INVITE, the guard names the address and port its datagram came
// from, whatever its Via claims; between datagrams the SIP thread sees no source.
TEST_F(SipDatagramGuardTest, DispatchSeesTheTrueSenderOfTheDatagram) {
    userAgent.setAllowedSources({"127.0.0.2", "127.0.0.3"});
    SipRawPeer first("127.0.0.2", 5091);
    SipRawPeer second("127.0.0.3", 5092);
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(first.send(invite("call-a", "192.0.2.7"), "127.0.0.1", kAgentPort));
    ASSERT_TRUE(qamtest::waitUntil([&] { return recorder.seen().size() == 1; }, 5000));
    ASSERT_TRUE(second.send(invite("call-b", "127.0.0.2"), "127.0.0.1", kAgentPort));
    ASSERT_TRUE(qamtest::waitUntil([&] { return recorder.seen().size() == 2; }, 5000));
    EXPECT_EQ(recorder.seen(), QStringList({"127.0.0.2:5091", "127.0.0.3:5092"}));

    std::atomic<bool> asked{false};
    QString between = "unset";
    qamtest::waitUntil([] { return false; }, 300);
    userAgent.runOnStackThread([&] {
        between =
            SipDatagramSource::currentAddress() + ":" + QString::number(SipDatagramSource::currentPort());
        asked = true;
    });
    ASSERT_TRUE(qamtest::waitUntil([&] { return asked.load(); }, 5000));
    EXPECT_EQ(between, ":0");
    EXPECT_TRUE(SipDatagramSource::currentAddress().isEmpty()) << "not the SIP thread";
}

}  // namespace

namespace {

QByteArray request(const QByteArray& startLine, const QByteArray& headers,
                   const QByteArray& body = QByteArray()) {
    return startLine + "\r\n" + headers + "\r\n" + body;
}

const QByteArray kHeaders =
    "Via: SIP/2.0/UDP 192.0.2.2:5060;branch=z9hG4bK-1\r\nFrom: <sip:a@192.0.2.2>;tag=1\r\n"
    "To: <sip:zone1@192.0.2.1>\r\nCall-ID: c1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n";
const QByteArray kOptions = "OPTIONS sip:zone1@192.0.2.1 SIP/2.0";

QByteArray withLength(const QByteArray& headers, const QByteArray& length) {
    return headers + "Content-Length: " + length + "\r\n";
}

}  // namespace

// What the guard lets through to the stack, answers itself or drops, datagram by datagram.
TEST(SipDatagramCheck, PassesOneWholeMessageAndNothingElse) {
    const QByteArray plain = request(kOptions, withLength(kHeaders, "0"));
    const QByteArray body = "v=0\r\n";
    const QByteArray sdpHeaders = withLength(kHeaders + "Content-Type: application/sdp\r\n", "5");
    struct Case {
        const char* label;
        QByteArray datagram;
        SipDatagramVerdict::Kind kind;
        int status;  // Answer: the status; Pass: the length handed over (-1: all of it)
    } cases[] = {
        {"a plain request", plain, SipDatagramVerdict::Pass, -1},
        {"a request with its body", request(kOptions, sdpHeaders, body), SipDatagramVerdict::Pass, -1},
        {"compact and folded headers",
         request(kOptions,
                 "v: SIP/2.0/UDP 192.0.2.2;branch=z9hG4bK-2\r\nf: <sip:a@192.0.2.2>\r\n ;tag=1\r\nt: "
                 "<sip:zone1@192.0.2.1>\r\ni: c2\r\nCSeq: 0009\r\n OPTIONS\r\nl: 0\r\n"),
         SipDatagramVerdict::Pass, -1},
        {"no Content-Length and no body", request(kOptions, kHeaders), SipDatagramVerdict::Pass, -1},
        {"a Via written with blanks and folded",
         request(kOptions,
                 withLength(QByteArray(kHeaders).replace("Via: SIP/2.0/UDP", "Via : SIP  / 2.0\r\n  / UDP"),
                            "0")),
         SipDatagramVerdict::Pass, -1},
        {"a response with an empty reason", "SIP/2.0 100 \r\n" + withLength(kHeaders, "0") + "\r\n",
         SipDatagramVerdict::Pass, -1},
        {"bytes after the body are left out",
         request(kOptions, sdpHeaders, body + "INVITE sip:x SIP/2.0\r\n"), SipDatagramVerdict::Pass,
         int(request(kOptions, sdpHeaders, body).size())},
        {"a keep-alive", "\r\n\r\n", SipDatagramVerdict::Drop, 0},
        {"a header block that never ends", kOptions + "\r\n" + kHeaders, SipDatagramVerdict::Drop, 0},
        {"a NUL byte among the headers", request(kOptions, kHeaders + QByteArray("X-A: b\0c\r\n", 10)),
         SipDatagramVerdict::Drop, 0},
        {"a header line broken by a line feed", request(kOptions, kHeaders + "\nCSeq: 2 OPTIONS\r\n"),
         SipDatagramVerdict::Drop, 0},
        {"a damaged request line", request("OPTIONS sip:zone1@192.0.2.1 SIP/2.", kHeaders),
         SipDatagramVerdict::Drop, 0},
        {"an HTTP request", request("GET / HTTP/1.1", "Host: x\r\n"), SipDatagramVerdict::Drop, 0},
        {"a status code of ten digits", "SIP/2.0 4294967301 Huge\r\n" + kHeaders + "\r\n",
         SipDatagramVerdict::Drop, 0},
        {"Content-Length beyond the body", request(kOptions, withLength(kHeaders, "50"), body),
         SipDatagramVerdict::Answer, 400},
        {"Content-Length of twenty digits",
         request(kOptions, withLength(kHeaders, "99999999999999999999"), body), SipDatagramVerdict::Answer,
         400},
        {"a negative Content-Length", request(kOptions, withLength(kHeaders, "-5"), body),
         SipDatagramVerdict::Answer, 400},
        {"two Content-Length headers", request(kOptions, withLength(withLength(kHeaders, "5"), "5"), body),
         SipDatagramVerdict::Answer, 400},
        {"Content-Length in full and compact form",
         request(kOptions, withLength(kHeaders, "5") + "l: 5\r\n", body), SipDatagramVerdict::Answer, 400},
        {"Content-Length with letters", request(kOptions, withLength(kHeaders, "5x"), body),
         SipDatagramVerdict::Answer, 400},
        {"a body without Content-Length", request(kOptions, kHeaders, body), SipDatagramVerdict::Answer, 400},
        {"two Call-IDs", request(kOptions, withLength(kHeaders + "Call-ID: c3\r\n", "0")),
         SipDatagramVerdict::Answer, 400},
        // No answer can be built without the headers a response copies.
        {"no From",
         request(kOptions,
                 withLength(QByteArray(kHeaders).replace("From: <sip:a@192.0.2.2>;tag=1\r\n", ""), "0")),
         SipDatagramVerdict::Drop, 0},
        {"CSeq beyond 2^31",
         request(kOptions, withLength(QByteArray(kHeaders).replace("CSeq: 1", "CSeq: 2147483648"), "0")),
         SipDatagramVerdict::Answer, 400},
        {"CSeq method of another request",
         request(kOptions,
                 withLength(QByteArray(kHeaders).replace("CSeq: 1 OPTIONS", "CSeq: 1 INVITE"), "0")),
         SipDatagramVerdict::Answer, 400},
        {"Max-Forwards of 300",
         request(kOptions,
                 withLength(QByteArray(kHeaders).replace("Max-Forwards: 70", "Max-Forwards: 300"), "0")),
         SipDatagramVerdict::Answer, 400},
        {"a multipart body without boundary",
         request(kOptions, withLength(kHeaders + "Content-Type: multipart/mixed\r\n", "5"), body),
         SipDatagramVerdict::Answer, 415},
        {"an encoded body", request(kOptions, withLength(kHeaders + "Content-Encoding: gzip\r\n", "5"), body),
         SipDatagramVerdict::Answer, 415},
        {"SIP version 7.0", request("OPTIONS sip:zone1@192.0.2.1 SIP/7.0", withLength(kHeaders, "0")),
         SipDatagramVerdict::Answer, 505},
        {"a method of 17 characters",
         request("ABCDEFGHIJKLMNOPQ sip:zone1@192.0.2.1 SIP/2.0",
                 withLength(QByteArray(kHeaders).replace("1 OPTIONS", "1 ABCDEFGHIJKLMNOPQ"), "0")),
         SipDatagramVerdict::Answer, 501},
        {"two spaces in the request line",
         request("OPTIONS  sip:zone1@192.0.2.1 SIP/2.0", withLength(kHeaders, "0")), SipDatagramVerdict::Drop,
         0},
        // The stack could not send the answer and would keep it for ever.
        {"a top Via of TCP", request(kOptions, withLength(QByteArray(kHeaders).replace("UDP", "TCP"), "0")),
         SipDatagramVerdict::Answer, 400},
        // A sender naming received would have the answers sent to another address; a response's
        // top Via is ours, and received in it is the registrar's word.
        {"a request whose top Via names received",
         request(kOptions,
                 withLength(QByteArray(kHeaders).replace(";branch", ";received=192.0.2.77;branch"), "0")),
         SipDatagramVerdict::Answer, 400},
        {"a response whose top Via names received",
         "SIP/2.0 200 OK\r\n" +
             withLength(QByteArray(kHeaders).replace(";branch", ";received=192.0.2.77;branch"), "0") + "\r\n",
         SipDatagramVerdict::Pass, -1},
        {"an unreadable Contact",
         request(kOptions, withLength(kHeaders + "Contact: <sip:a@b>;;;,;\r\n", "0")),
         SipDatagramVerdict::Answer, 400},
        // Without the branch cookie the stack hashes the To URI, which a tel: To does not have.
        {"a tel: To without an RFC 3261 branch",
         request(kOptions, withLength(QByteArray(kHeaders)
                                          .replace("branch=z9hG4bK-1", "branch=old-1")
                                          .replace("To: <sip:zone1@192.0.2.1>", "To: <tel:+15551234>"),
                                      "0")),
         SipDatagramVerdict::Answer, 400},
        {"a tel: To with a branch",
         request(kOptions,
                 withLength(QByteArray(kHeaders).replace("To: <sip:zone1@192.0.2.1>", "To: <tel:+15551234>"),
                            "0")),
         SipDatagramVerdict::Pass, -1},
        {"headers in the Request-URI",
         request("OPTIONS sip:zone1@192.0.2.1?Route=%3Csip:x%3E SIP/2.0", withLength(kHeaders, "0")),
         SipDatagramVerdict::Answer, 400},
        {"an ACK is never answered",
         request("ACK sip:zone1@192.0.2.1 SIP/2.0",
                 withLength(QByteArray(kHeaders).replace("1 OPTIONS", "1 ACK"), "50"), body),
         SipDatagramVerdict::Drop, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const SipDatagramVerdict verdict =
            SipDatagramCheck::check(c.datagram.constData(), int(c.datagram.size()));
        ASSERT_EQ(verdict.kind, c.kind) << verdict.reason;
        if (c.kind == SipDatagramVerdict::Pass) {
            EXPECT_EQ(verdict.length, c.status < 0 ? int(c.datagram.size()) - verdict.offset : c.status);
        } else if (c.kind == SipDatagramVerdict::Answer) {
            EXPECT_EQ(verdict.status, c.status);
            EXPECT_TRUE(verdict.response.startsWith("SIP/2.0 " + QByteArray::number(c.status) + " "))
                << verdict.response.constData();
            EXPECT_EQ(SipRawPeer::header(verdict.response, "Call-ID", "i"),
                      SipRawPeer::header(c.datagram, "Call-ID", "i"));
            EXPECT_TRUE(SipRawPeer::header(verdict.response, "To").contains(";tag="));
        }
    }
}

// CR LF before the start line is skipped, as a stream transport would; the rest is handed over.
TEST(SipDatagramCheck, SkipsLineBreaksBeforeTheStartLine) {
    const QByteArray datagram = "\r\n\r\n" + request(kOptions, withLength(kHeaders, "0"));
    const SipDatagramVerdict verdict = SipDatagramCheck::check(datagram.constData(), int(datagram.size()));
    ASSERT_EQ(verdict.kind, SipDatagramVerdict::Pass);
    EXPECT_EQ(verdict.offset, 4);
    EXPECT_EQ(verdict.length, datagram.size() - 4);
}

namespace {

QByteArray options(const QString& tag, int sequence = 1) {
    return QStringLiteral(
               "OPTIONS sip:zone1@127.0.0.1:%1 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.9:5099;branch=z9hG4bK-%2;rport\r\n"
               "From: <sip:probe@127.0.0.9>;tag=%2\r\nTo: <sip:zone1@127.0.0.1>\r\n"
               "Call-ID: %2\r\nCSeq: %3 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n")
        .arg(kAgentPort)
        .arg(tag)
        .arg(sequence)
        .toUtf8();
}

int okCount(const std::vector<QByteArray>& answers) {
    return int(std::count_if(answers.begin(), answers.end(),
                             [](const QByteArray& a) { return SipRawPeer::statusOf(a) == 200; }));
}

}  // namespace

// A host that floods the SIP port gets its own rate of answers and no more, while a host the agent
// works with is answered every time during the flood.
TEST_F(SipDatagramGuardTest, FloodFromOneHostLeavesTheOthersAnswered) {
    userAgent.setAllowedSources({"127.0.0.3"});
    SipRawPeer flooder("127.0.0.2", 5093);
    SipRawPeer trusted("127.0.0.3", 5094);
    ASSERT_TRUE(flooder.ok() && trusted.ok());
    QElapsedTimer clock;
    clock.start();
    int trustedSent = 0;
    for (int i = 0; i < 4000; ++i) {
        flooder.send(options(QStringLiteral("f%1").arg(i)), "127.0.0.1", kAgentPort);
        if (i % 200 == 0) {
            trusted.send(options(QStringLiteral("t%1").arg(i)), "127.0.0.1", kAgentPort);
            ++trustedSent;
        }
        if (i % 100 == 99) {
            qamtest::waitUntil([] { return false; }, 20);  // about 5000 datagrams a second
        }
    }
    const double seconds = clock.elapsed() / 1000.0;
    const int trustedOk = okCount(trusted.receiveUntilQuiet(1500));
    const int flooderOk = okCount(flooder.receiveUntilQuiet(500));
    EXPECT_EQ(trustedOk, trustedSent);
    const SipFloodLimiter::Limits limits;
    EXPECT_LE(flooderOk, int(limits.strangerBurst + limits.strangerRate * (seconds + 1)));
    EXPECT_GE(flooderOk, int(limits.strangerBurst)) << "the flooder's own budget was answered";
}

// The stack keeps a channel (with a 64 KB buffer) per peer port: ports of a host we do not work with
// cost none when their datagrams are dropped, and only a bounded number when answered.
TEST_F(SipDatagramGuardTest, PortsOfOtherHostsKeepBoundedState) {
    SipFloodLimiter::Limits generous;
    generous.strangerRate = generous.strangersRate = 100000;
    generous.strangerBurst = generous.strangersBurst = 100000;
    SipDatagramGuard::setLimits(kAgentPort, generous);
    auto channelCount = [&] {
        std::atomic<int> count{-1};
        userAgent.runOnStackThread([&] {
            count = belle_sip_listening_point_get_channel_count(userAgent.stackContext()->listeningPoint);
        });
        qamtest::waitUntil([&] { return count.load() >= 0; }, 5000);
        return count.load();
    };
    const int before = channelCount();
    for (int i = 0; i < 300; ++i) {
        SipRawPeer port("127.0.0.2", 0);
        port.send("INVITE sip:zone1@127.0.0.1 SIP/2.\r\n\r\n", "127.0.0.1", kAgentPort);
    }
    qamtest::waitUntil([] { return false; }, 500);
    EXPECT_LE(channelCount(), before + 1) << "dropped datagrams leave no channel behind";
    std::vector<std::unique_ptr<SipRawPeer>> ports;
    for (int i = 0; i < 300; ++i) {
        ports.push_back(std::make_unique<SipRawPeer>("127.0.0.2", 0));
        ports.back()->send(options(QStringLiteral("p%1").arg(i)), "127.0.0.1", kAgentPort);
    }
    qamtest::waitUntil([] { return false; }, 1000);
    int answered = 0;
    for (const auto& port : ports) {
        answered += SipRawPeer::statusOf(port->receive(1)) == 200 ? 1 : 0;
    }
    EXPECT_EQ(answered, SipDatagramGuard::kMaxStrangerFlows);
    EXPECT_LE(channelCount(), before + SipDatagramGuard::kMaxStrangerFlows);
}

namespace {

QStringList capturedLines;

void captureLine(QtMsgType, const QMessageLogContext&, const QString& text) {
    capturedLines.append(text);
}

}  // namespace

// The stack's parser reports a syntax error in our log, not on standard error, and a flood of them
// is cut to a few lines per interval, followed by the count of the others.
TEST(SipLibraryLog, ParserErrorsGoToTheLogAFewPerInterval) {
    SipLibraryLog::install();
    SipLibraryLog::setBudget(5, 300);
    capturedLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureLine);
    QTemporaryFile errors;
    ASSERT_TRUE(errors.open());
    std::fflush(stderr);
    const int savedStderr = ::dup(2);
    ::dup2(errors.handle(), 2);
    for (int i = 0; i < 40; ++i) {
        SipObjectPool pool;
        // A header without its colon: the parser inserts the missing token and says so.
        belle_sip_message_parse(
            "OPTIONS sip:a@192.0.2.1 SIP/2.0\r\nCSeq 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    }
    qamtest::waitUntil([] { return false; }, 400);
    SipLibraryLog::flush();
    std::fflush(stderr);
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    qInstallMessageHandler(previous);
    SipLibraryLog::setBudget(SipLibraryLog::kLinesPerInterval, SipLibraryLog::kIntervalMs);

    errors.seek(0);
    EXPECT_FALSE(errors.readAll().contains("antlr")) << "nothing of the parser's on standard error";
    const QStringList reported =
        capturedLines.filter("(sip parser) warning: org.antlr.runtime.MissingTokenException at line 2:");
    EXPECT_EQ(reported.size(), 5) << qPrintable(capturedLines.join(QLatin1Char(10)));
    EXPECT_EQ(capturedLines.filter(QRegularExpression("\\(sip parser\\) \\d+ more messages left out")).size(),
              1)
        << qPrintable(capturedLines.join('\n'));
}

// A host we do not work with is answered only at the port it sent from: a Via naming another port
// (which would make the stack keep a channel for it) is dropped unless rport asks for the sender's.
TEST_F(SipDatagramGuardTest, StrangersAreAnsweredOnlyAtTheirOwnPort) {
    SipRawPeer stranger("127.0.0.2", 5095);
    SipRawPeer elsewhere("127.0.0.2", 5096);
    ASSERT_TRUE(stranger.ok() && elsewhere.ok());
    const QByteArray elsewhereVia =
        QByteArray(options("v1"))
            .replace("127.0.0.9:5099;branch=z9hG4bK-v1;rport", "127.0.0.2:5096;branch=z9hG4bK-v1");
    ASSERT_TRUE(stranger.send(elsewhereVia, "127.0.0.1", kAgentPort));
    const QByteArray ownVia =
        QByteArray(options("v2"))
            .replace("127.0.0.9:5099;branch=z9hG4bK-v2;rport", "127.0.0.2:5095;branch=z9hG4bK-v2");
    ASSERT_TRUE(stranger.send(ownVia, "127.0.0.1", kAgentPort));
    ASSERT_TRUE(stranger.send(options("v3"), "127.0.0.1", kAgentPort));  // rport
    const std::vector<QByteArray> answers = stranger.receiveUntilQuiet(500);
    EXPECT_EQ(okCount(answers), 2);
    for (const QByteArray& answer : answers) {
        EXPECT_FALSE(SipRawPeer::header(answer, "Call-ID").contains("v1"));
    }
    EXPECT_TRUE(elsewhere.receiveUntilQuiet(300).empty());
}

// The registrar's answer to a REGISTER: status line text, then extra header lines.
QByteArray answerTo(const QByteArray& registration, const QByteArray& status,
                    const QByteArray& extra = QByteArray()) {
    return "SIP/2.0 " + status + "\r\nVia: " + SipRawPeer::header(registration, "Via") +
           "\r\nFrom: " + SipRawPeer::header(registration, "From") +
           "\r\nTo: " + SipRawPeer::header(registration, "To") +
           ";tag=registrar\r\nCall-ID: " + SipRawPeer::header(registration, "Call-ID") +
           "\r\nCSeq: " + SipRawPeer::header(registration, "CSeq") +
           "\r\nContact: " + SipRawPeer::header(registration, "Contact") + ";expires=3600\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

// Garbage from the registrar's own address (a spoofer's, or its own) is dropped without disturbing
// the REGISTER transaction waiting for its answer on that flow.
TEST(SipDatagramGuardRegistrar, DroppedDatagramsLeaveTheRegistrarsTransactionAlone) {
    QAM_REQUIRE_ROOT();
    SipNetns netns;
    ASSERT_TRUE(netns.ok());
    SipRawPeer registrar("127.0.0.1", 5062);
    ASSERT_TRUE(registrar.ok());
    SipUserAgent userAgent;
    ASSERT_EQ(userAgent.init(kAgentPort, true), 0);
    SipAccount* account = nullptr;
    {
        SipUserAgent::AccountsLock lock(userAgent);
        account = userAgent.addAccount(
            {.host = "127.0.0.1", .port = 5062, .user = "zone1", .password = "pw", .expires = 3600});
        account->setTrustedSources({"127.0.0.1"});
    }
    const QByteArray registration = registrar.receive(5000);
    ASSERT_TRUE(registration.startsWith("REGISTER ")) << registration.constData();
    for (const QByteArray& junk : {QByteArray("\r\n"), QByteArray("not SIP at all"),
                                   QByteArray("INVITE sip:zone1@127.0.0.1 SIP/2.\r\n\r\n"),
                                   request(kOptions, withLength(kHeaders, "999"))}) {
        registrar.send(junk, "127.0.0.1", kAgentPort);
    }
    qamtest::waitUntil([] { return false; }, 300);
    registrar.send(answerTo(registration, "200 OK"), "127.0.0.1", kAgentPort);
    EXPECT_TRUE(qamtest::waitUntil(
        [&] {
            SipUserAgent::AccountsLock lock(userAgent);
            return account->state() == SipAccount::Registered;
        },
        5000));
    userAgent.stop();
}

// Challenges the stack could not answer safely: ones without realm or with an algorithm it cannot
// compute are not answered with credentials (the stack would compare the missing realm as a string,
// and leak what it prepared for MD4), one without algorithm after the MD4 one is taken as MD5 (the
// stack would compare the missing algorithm with MD4). The agent asks again each time, and registers
// when the registrar accepts.
TEST(SipDatagramGuardRegistrar, OddChallengesAreAnsweredSafely) {
    QAM_REQUIRE_ROOT();
    SipNetns netns;
    ASSERT_TRUE(netns.ok());
    SipRawPeer registrar("127.0.0.1", 5062);
    ASSERT_TRUE(registrar.ok());
    SipUserAgent userAgent;
    ASSERT_EQ(userAgent.init(kAgentPort, true), 0);
    SipAccount* account = nullptr;
    {
        SipUserAgent::AccountsLock lock(userAgent);
        account = userAgent.addAccount(
            {.host = "127.0.0.1", .port = 5062, .user = "zone1", .password = "pw", .expires = 3600});
        account->setTrustedSources({"127.0.0.1"});
    }
    const QByteArray first = registrar.receive(5000);
    ASSERT_TRUE(first.startsWith("REGISTER ")) << first.constData();
    registrar.send(
        answerTo(first, "401 Unauthorized", "WWW-Authenticate: Digest nonce=\"n1\", qop=\"auth\"\r\n"),
        "127.0.0.1", kAgentPort);
    const QByteArray second = registrar.receive(5000);
    ASSERT_TRUE(second.startsWith("REGISTER ")) << second.constData();
    EXPECT_TRUE(SipRawPeer::header(second, "Authorization").isEmpty());
    registrar.send(answerTo(second, "401 Unauthorized",
                            "WWW-Authenticate: Digest realm=\"q\", nonce=\"n2\", algorithm=MD4\r\n"),
                   "127.0.0.1", kAgentPort);
    const QByteArray third = registrar.receive(5000);
    ASSERT_TRUE(third.startsWith("REGISTER ")) << third.constData();
    EXPECT_TRUE(SipRawPeer::header(third, "Authorization").isEmpty()) << "MD4 is not answered";
    registrar.send(
        answerTo(third, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"q\", nonce=\"n3\"\r\n"),
        "127.0.0.1", kAgentPort);
    const QByteArray fourth = registrar.receive(5000);
    ASSERT_TRUE(fourth.startsWith("REGISTER ")) << fourth.constData();
    EXPECT_TRUE(SipRawPeer::header(fourth, "Authorization").contains("nonce=\"n3\""));
    registrar.send(answerTo(fourth, "200 OK"), "127.0.0.1", kAgentPort);
    EXPECT_TRUE(qamtest::waitUntil(
        [&] {
            SipUserAgent::AccountsLock lock(userAgent);
            return account->state() == SipAccount::Registered;
        },
        5000));
    userAgent.stop();
}
