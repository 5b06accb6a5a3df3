// Forged INVITEs against "quorvactl serve": every account registers at kamailio a Contact that carries
// a random token, and a call from the account's server reaches the account only when its
// Request-URI carries that token (kamailio copies the registered Contact into it). INVITEs forged
// with the registrar's address (another port) are answered 404 and page nothing; an INVITE whose 200
// is never acknowledged does not keep the zone from the next call; the token survives a restart.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "SipRawPeer.h"
#include "SipServeFixture.h"

using namespace qamtest;

namespace {

const char* kForgerAddress = "127.0.0.1";  // the registrar's own address
const int kForgerPort = 5096;
const int kServePort = 5070;

QByteArray forgedInvite(const QString& requestUri, const QString& toUser, const QByteArray& callId) {
    const QByteArray sdp =
        "v=0\r\no=x 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 7000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    return "INVITE " + requestUri.toUtf8() +
           " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5096;rport;branch=z9hG4bK-" +
           callId +
           "\r\n"
           "From: \"Forger\" <sip:forger@127.0.0.1:5096>;tag=f-" +
           callId + "\r\nTo: <sip:" + toUser.toUtf8() + "@127.0.0.1:5070>\r\nCall-ID: " + callId +
           "\r\nCSeq: 1 INVITE\r\nContact: <sip:forger@127.0.0.1:5096>\r\nMax-Forwards: 70\r\n"
           "Content-Type: application/sdp\r\nContent-Length: " +
           QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp;
}

// The final answer to the INVITE with callId; 0 when none came.
int finalStatus(SipRawPeer& peer, const QByteArray& callId) {
    int status = 0;
    waitUntil(
        [&] {
            const QByteArray message = peer.receive(100);
            if (message.contains("Call-ID: " + callId) && SipRawPeer::statusOf(message) >= 200) {
                status = SipRawPeer::statusOf(message);
            }
            return status != 0;
        },
        5000);
    return status;
}

class SipTrunkTokenTest : public SipServeFixture {
protected:
    // The token of the one Contact account has at kamailio; empty unless there is exactly one.
    QString registeredToken(const QString& account) {
        const QStringList bound = kamailio->contacts(account);
        static const QRegularExpression token(";line=([0-9a-f]{32})(;|$)");
        const QRegularExpressionMatch match = token.match(bound.value(0));
        return bound.size() == 1 && match.hasMatch() ? match.captured(1) : QString();
    }
    QString serviceLog() {
        return readText(QDir(dir.filePath("data/log")).entryInfoList({"*.log"}).value(0).filePath());
    }
};

}  // namespace

TEST_F(SipTrunkTokenTest, ForgedInvitesWithoutTheContactTokenPageNothing) {
    RtpTestReceiver zone1Receiver;
    RtpTestReceiver zone2Receiver;
    ASSERT_TRUE(zone1Receiver.start(16500, "239.255.45.1", net.devIf(), net.dev()));
    ASSERT_TRUE(zone2Receiver.start(16510, "239.255.45.2", net.devIf(), net.dev()));
    const QStringList common = {"--codec",      "pcmu",      "--sip-trunk",    "on",
                                "--sip-server", "127.0.0.1", "--sip-password", "secret"};
    const int zone1 = addZone(
        QStringList{"--name", "Hall", "--address", "239.255.45.1:16500", "--sip-account", "zone1"} + common);
    // Its PBX rewrites the Request-URI: calls naming the user are taken without the token.
    const int zone2 = addZone(QStringList{"--name", "Yard", "--address", "239.255.45.2:16510",
                                          "--sip-account", "zone2", "--sip-user-calls", "on"} +
                              common);
    startServe(kServePort);
    ASSERT_TRUE(waitForSipState(zone1, 2, 20000)) << qPrintable(serve->output());
    ASSERT_TRUE(waitForSipState(zone2, 2, 20000)) << qPrintable(serve->output());
    const QString token = registeredToken("zone1");
    ASSERT_FALSE(token.isEmpty()) << qPrintable(kamailio->contacts("zone1").join('\n'));
    ASSERT_FALSE(registeredToken("zone2").isEmpty());
    EXPECT_NE(registeredToken("zone2"), token);

    SipRawPeer forger(kForgerAddress, kForgerPort, net.host());
    ASSERT_TRUE(forger.ok());
    const QString plain = QStringLiteral("sip:zone1@127.0.0.1:%1").arg(kServePort);
    const QString withToken = plain + ";line=" + token;
    struct Case {
        const char* label;
        QString requestUri;
        QString toUser;
        int status;
    } cases[] = {
        {"without the token", plain, "zone1", 404},
        {"with a token that is no account's", plain + ";line=0123456789abcdef0123456789abcdef", "zone1", 404},
        {"naming the user in To only", QStringLiteral("sip:5551234@127.0.0.1:%1").arg(kServePort), "zone1",
         404},
        {"naming in To only an account that takes calls by user",
         QStringLiteral("sip:5551234@127.0.0.1:%1").arg(kServePort), "zone2", 200},
        {"with the token, never acknowledged", withToken, "zone1", 200},
        // The first one still waits for its ACK: it gives way instead of answering busy.
        {"with the token again, never acknowledged either", withToken, "zone1", 200},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray callId = "forged-" + QByteArray::number(++number);
        ASSERT_TRUE(forger.send(forgedInvite(c.requestUri, c.toUser, callId), "127.0.0.1", kServePort));
        EXPECT_EQ(finalStatus(forger, callId), c.status) << qPrintable(serviceLog().right(2000));
    }
    EXPECT_FALSE(serve->output().contains("started (sip call)")) << qPrintable(serve->output());
    EXPECT_EQ(zone1Receiver.count(), 0);
    EXPECT_EQ(zone2Receiver.count(), 0);
    EXPECT_TRUE(
        serviceLog().contains("user zone1 (To zone1) from 127.0.0.1:5096: the Request-URI "
                              "does not carry the account's Contact token, answered 404"))
        << qPrintable(serviceLog().right(3000));
    EXPECT_TRUE(serviceLog().contains("its 200 was never acknowledged, ended for a new call"));

    // The real call through kamailio pages the zone although the last forged call was never ACKed.
    expectPagingCall(zone1, zone1Receiver, "zone1");
    EXPECT_EQ(zone2Receiver.count(), 0);

    // The token is kept with the zone: after a restart the account registers the same Contact.
    serve->terminate(10000);
    startServe(kServePort);
    ASSERT_TRUE(waitForSipState(zone1, 2, 20000)) << qPrintable(serve->output());
    EXPECT_EQ(registeredToken("zone1"), token) << qPrintable(kamailio->contacts("zone1").join('\n'));
    EXPECT_FALSE(serviceLog().contains(token)) << "the token is a secret";
}
