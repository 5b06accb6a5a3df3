// "quorvactl serve" with a SIP trunk zone registered at kamailio, under the input an attacker on the
// site's network can send to its SIP port: damaged datagrams, the torture messages of RFC 4475 and a
// flood. After each, a real call through kamailio must still page the zone.
#include <gtest/gtest.h>

#include "SipRawPeer.h"
#include "SipServeFixture.h"

using namespace qamtest;

namespace {

constexpr int kServePort = 5088;

class SipHostileInputTest : public SipServeFixture {
protected:
    // A SIP trunk zone on group:port for zone1, registered by a running service.
    int startRegisteredZone(const QString& group, int port) {
        const int id = addZone({"--name", "Paging", "--address", QStringLiteral("%1:%2").arg(group).arg(port),
                                "--codec", "pcmu", "--sip-trunk", "on", "--sip-server", "127.0.0.1",
                                "--sip-account", "zone1", "--sip-password", "secret"});
        startServe(kServePort);
        EXPECT_TRUE(waitForSipState(id, 2, 20000)) << qPrintable(serve->output());
        return id;
    }
};

// An INVITE whose CSeq line is broken by a stray line feed and which declares a body of
// 99999999999999999999 bytes.
QByteArray hugeLengthBrokenCSeq(const QString& from) {
    return QStringLiteral(
               "INVITE sip:zone1@10.200.0.1:%1 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP %2:5099;branch=z9hG4bK-x1\r\n"
               "From: <sip:intruder@%2>;tag=x1\r\nTo: <sip:zone1@10.200.0.1>\r\n"
               "Call-ID: damaged-1\r\n\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n"
               "Content-Length: 99999999999999999999\r\n\r\n")
        .arg(kServePort)
        .arg(from)
        .toUtf8();
}

// An INVITE with a damaged request line (its version cut short) and two Content-Length headers.
QByteArray twoLengthsDamagedRequestLine(const QString& from) {
    return QStringLiteral(
               "INVITE sip:zone1@10.200.0.1:%1 SIP/2.\r\n"
               "Via: SIP/2.0/UDP %2:5099;branch=z9hG4bK-x2\r\n"
               "From: <sip:intruder@%2>;tag=x2\r\nTo: <sip:zone1@10.200.0.1>\r\n"
               "Call-ID: damaged-2\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n"
               "Content-Length: 4\r\nContent-Length: 10\r\n\r\nv=0\r\n")
        .arg(kServePort)
        .arg(from)
        .toUtf8();
}

// The two damaged INVITEs, twice, from a host that is not the registrar: the service stays up and
// a call through kamailio still pages the zone.
TEST_F(SipHostileInputTest, TwoDamagedInvitesFromAStrangerStopNothing) {
    const QString group = "239.255.44.1";
    const int port = 16400;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << qPrintable(receiver.error());
    const int id = startRegisteredZone(group, port);

    SipRawPeer stranger(net.devIp(), 5099, net.dev());
    ASSERT_TRUE(stranger.ok());
    for (int round = 0; round < 2; ++round) {
        for (const QByteArray& datagram :
             {hugeLengthBrokenCSeq(net.devIp()), twoLengthsDamagedRequestLine(net.devIp())}) {
            ASSERT_TRUE(stranger.send(datagram, net.hostIp(), kServePort));
            waitUntil([] { return false; }, 100);
        }
    }
    waitUntil([] { return false; }, 500);
    ASSERT_TRUE(serve->isRunning()) << qPrintable(serve->errors().right(2000));
    expectPagingCall(id, receiver);
    EXPECT_TRUE(serve->isRunning());
    EXPECT_EQ(runState(id).value("sipState").toInt(), 2);
}

}  // namespace
