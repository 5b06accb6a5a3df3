// "quorvactl serve" with a SIP trunk zone registered at kamailio, under the input an attacker on the
// site's network can send to its SIP port: damaged datagrams, the torture messages of RFC 4475 and a
// flood. After each, a real call through kamailio must still page the zone.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <atomic>
#include <cstdio>
#include <thread>

#include "SipRawPeer.h"
#include "SipServeFixture.h"

using namespace qamtest;

namespace {

// UDP port of the service's SIP stack in every test here. startServe is given it, the hand-built
// datagrams name it in their Request-URIs, tortureDatagram puts it in for $PORT, and finishInvite
// sends its ACK and BYE to it.
constexpr int kServePort = 5088;

// Adds one step most tests share to SipServeFixture: configure a paging zone that is a SIP trunk
// account, start the service and wait until its registration state is reached. Tests that need a
// short registration expiry call addZone and startServe themselves.
class SipHostileInputTest : public SipServeFixture {
protected:
    // A SIP trunk zone on group:port for zone1, registered by a running service.
    int startRegisteredZone(const QString& group, int port) {
        const int id = addZone({"--name", "Paging", "--address", QStringLiteral("%1:%2").arg(group).arg(port),
                                "--codec", "pcmu", "--sip-trunk", "on", "--sip-server", "127.0.0.1",
                                "--sip-account", "zone1", "--sip-password", "secret"});
        startServe(kServePort);
        // The state value 2 is the one each test checks again at its end through runState. EXPECT
        // rather than ASSERT: a timeout is reported with the service's output, and the id is still
        // returned so the caller goes on.
        EXPECT_TRUE(waitForSipState(id, 2, 20000)) << qPrintable(serve->output());
        return id;
    }
};

// An INVITE whose CSeq line is broken by a stray line feed and which declares a body of
// 99999999999999999999 bytes.
QByteArray hugeLengthBrokenCSeq(const QString& from) {
    // A lone line feed follows the Call-ID line's CRLF, so a reader that takes CRLF LF as the end
    // of the header block finds it before CSeq and takes the rest for body. The declared length of
    // twenty nines is above 18446744073709551615, the largest unsigned 64-bit value, while no body
    // bytes follow at all. The Via names port 5099 of the sender, where the stranger socket of the
    // first test is bound.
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
    // The version "SIP/2." lacks its last digit, and the two lengths disagree with each other and
    // with the body: "v=0\r\n" is 5 bytes, one more than the first length and five fewer than the
    // second.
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
    // The receiver joins before the zone exists so it misses no packet of the paging call; error()
    // says why a join failed.
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << qPrintable(receiver.error());
    const int id = startRegisteredZone(group, port);

    // Bound to port 5099 of the test network's second address, in its namespace: the port the
    // damaged INVITEs name in their Via, so any answer to them arrives on this socket.
    SipRawPeer stranger(net.devIp(), 5099, net.dev());
    ASSERT_TRUE(stranger.ok());
    // Both INVITEs go out twice, 100 ms apart, so the second round reaches a stack that has
    // already handled the first pair.
    for (int round = 0; round < 2; ++round) {
        for (const QByteArray& datagram :
             {hugeLengthBrokenCSeq(net.devIp()), twoLengthsDamagedRequestLine(net.devIp())}) {
            ASSERT_TRUE(stranger.send(datagram, net.hostIp(), kServePort));
            waitUntil([] { return false; }, 100);
        }
    }
    // Half a second lets the service finish with the last datagram before the liveness check; the
    // tail of standard error explains a stop.
    waitUntil([] { return false; }, 500);
    ASSERT_TRUE(serve->isRunning()) << qPrintable(serve->errors().right(2000));
    // A real call through the registrar must still page the zone, and the registration state is
    // compared afterwards to show the damaged INVITEs left the account registered.
    expectPagingCall(id, receiver);
    EXPECT_TRUE(serve->isRunning());
    EXPECT_EQ(runState(id).value("sipState").toInt(), 2);
}

// One of the torture messages of RFC 4475 that reach a user agent, in our own words: the oddity the
// RFC tests, on a request to our account. Placeholders: $HOST and $PORT (the service), $SELF and
// $SPORT (the sender), $N (unique per sending), $SDP (an audio offer), $LEN (the bytes after the
// header block), $TOKEN (the token of the account's registered Contact). Lines end in CRLF.
struct Torture {
    // Short name of the case, printed in SCOPED_TRACE next to the sender.
    const char* name;
    // Template with the placeholders listed above; lines end in LF alone and tortureDatagram turns
    // each into CRLF.
    const char* message;
    // A status in the list passes; 0 passes only when no final answer with the message's Call-ID
    // arrives within 400 ms. Several entries accept a refusal or silence, as the stack may be
    // unable to build an answer.
    QList<int> fromRegistrar;  // acceptable final answers (0: none at all)
    // Same list for the sender on the other host; it differs from fromRegistrar only where the
    // account treats a stranger's request differently, as the 403 for wsinv's INVITE.
    QList<int> fromStranger;
};

// Written with LF and with $SELF as the connection address; tortureDatagram replaces $SDP before
// $SELF so these placeholders are filled too, and the CRLF conversion covers the body as well.
const char* kOfferSdp =
    "v=0\no=torture 1 1 IN IP4 $SELF\ns=-\nc=IN IP4 $SELF\nt=0 0\nm=audio 7000 RTP/AVP 0\na=rtpmap:0 "
    "PCMU/8000\n";

// The only accepted result is silence, for the responses the test sends unasked, which match no
// transaction of the agent.
const QList<int> kNone{0};
// A 400 or silence, for invalid requests from which an answer may not be buildable.
const QList<int> kRefusedOrNone{400, 0};

// clang-format off
const Torture kTortures[] = {
    // Valid, if odd: answered as any request of the kind.
    {"wsinv: folding, odd spacing and case, compact forms, unknown headers and parameters, leading zeros",
     "INVITE sip:zone1@$HOST:$PORT;oddparam;line=$TOKEN SIP/2.0\nTO :\n <sip:zone1@$HOST:$PORT>\n"
     "from   : \"Front \\\\\\\" desk\"    <sip:desk@$SELF>\n  ;\n  tag = f$N\nMaX-fOrWaRdS: 0069\n"
     "Call-ID: wsinv.$N@$SELF\nContent-Length   : $LEN\ncseq: 0008\n  INVITE\n"
     "Via  : SIP  /   2.0\n /UDP\n    $SELF:$SPORT;branch=z9hG4bK-$N;rport\ns :\n"
     "OddNewHeader:   a first part\n and a folded second\nStrangeValuedHeader: ;,;;,,;\n"
     "Content-Type: application/sdp\nm:\"Desk \\\"\\\"\" <sip:desk@$SELF:$SPORT> ; odd =\n   value ;\n  bare ; q = 0.5\n\n$SDP",
     {200}, {403}},
    {"intmeth: a method of every token character", "!Odd-method_0123456789*+`.%really'~ sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: intmeth.$N\nCSeq: 7 !Odd-method_0123456789*+`.%really'~\nMax-Forwards: 255\nContent-Length: 0\n\n",
     {501}, {501}},
    {"esc01: escaped characters in URIs", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zo%6Ee1@$HOST>\nFrom: <sip:d%65sk@$SELF>;tag=f$N\n"
     "Call-ID: esc01.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContact: <sip:desk@$SELF;na%6De=val%41>\nContent-Length: 0\n\n",
     {200}, {200}},
    {"escnull: escaped NUL in user parts", "REGISTER sip:$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:nul%00user@$HOST>\nFrom: <sip:nul%00user@$HOST>;tag=f$N\n"
     "Call-ID: escnull.$N\nCSeq: 1 REGISTER\nMax-Forwards: 70\nContact: <sip:%00@$SELF>\nContent-Length: 0\n\n",
     {200}, {200}},
    // Every request outside a dialog is answered 200 by the trunk, an unknown method too.
    {"esc02: % in a method is no escape", "RE%47IST%45R sip:$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: \"%Z%45\" <sip:desk@$HOST>\nFrom: \"%Z%45\" <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: esc02.$N\nCSeq: 3 RE%47IST%45R\nMax-Forwards: 70\nC%6Fntact: <sip:desk@$SELF>\nl: 0\n\n",
     {200}, {200}},
    {"lwsdisp: no space between display name and <", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: zone1<sip:zone1@$HOST>\nFrom: desk<sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: lwsdisp.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n",
     {200}, {200}},
    {"longreq: very long values", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\n$LONGVIAS"
     "To: \"$LONGNAME\" <sip:zone1@$HOST;$LONGNAME=$LONGNAME>\nFrom: <sip:desk@$SELF>;tag=$LONGTAG\n"
     "Call-ID: longreq.$N.$LONGTAG\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nX-Long: $LONGTAG$LONGTAG\nContent-Length: 0\n\n",
     {200}, {200}},
    {"dblreq: a second request after the first in the datagram is noise", "REGISTER sip:$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:desk@$HOST>\nFrom: <sip:desk@$HOST>;tag=f$N\n"
     "Call-ID: dblreq.$N\nCSeq: 1 REGISTER\nMax-Forwards: 70\nContact: <sip:desk@$SELF>\nContent-Length: 0\n\n"
     "INVITE sip:zone1@$HOST:$PORT SIP/2.0\nVia: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-x$N;rport\n"
     "To: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=g$N\nCall-ID: noise.$N\nCSeq: 1 INVITE\nMax-Forwards: 70\n"
     "Content-Length: 0\n\n",
     {200}, {200}},
    {"semiuri: a parameter in the user part", "OPTIONS sip:zone1;par=u%40example.net@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1;par=u%40example.net@$HOST>\n"
     "From: <sip:desk@$SELF>;tag=f$N\nCall-ID: semiuri.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n",
     {200}, {200}},
    {"transports: Vias of every transport", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\n"
     "Via: SIP/2.0/SCTP a.example.com;branch=z9hG4bK-s, SIP/2.0/TLS b.example.com;branch=z9hG4bK-t\n"
     "Via: SIP/2.0/WHATEVER c.example.com;branch=z9hG4bK-w\n"
     "To: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\nCall-ID: transports.$N\nCSeq: 1 OPTIONS\n"
     "Max-Forwards: 70\nContent-Length: 0\n\n",
     {200}, {200}},
    {"mpart01: a multipart body (not taken)", "MESSAGE sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: mpart01.$N\nCSeq: 1 MESSAGE\nMax-Forwards: 70\nContent-Type: multipart/mixed;boundary=zz\n"
     "Content-Length: $LEN\n\n--zz\nContent-Type: text/plain\n\nhello\n--zz--\n",
     {415}, {415}},
    {"unreason: a reason phrase in UTF-8", "SIP/2.0 200 Ça marche — très bien\n"
     "Via: SIP/2.0/UDP $HOST:$PORT;branch=z9hG4bK-$N\nTo: <sip:desk@$SELF>;tag=t$N\nFrom: <sip:zone1@$HOST>;tag=f$N\n"
     "Call-ID: unreason.$N\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n",
     kNone, kNone},
    {"noreason: no reason phrase", "SIP/2.0 100 \n"
     "Via: SIP/2.0/UDP $HOST:$PORT;branch=z9hG4bK-$N\nTo: <sip:desk@$SELF>\nFrom: <sip:zone1@$HOST>;tag=f$N\n"
     "Call-ID: noreason.$N\nCSeq: 1 INVITE\nContent-Length: 0\n\n",
     kNone, kNone},
    // The stack requires Max-Forwards, which RFC 2543 did not have: refused, cleanly.
    {"inv2543: RFC 2543 syntax (no branch, no From tag, no Max-Forwards)", "INVITE sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT\nTo: zone1 <sip:zone1@$HOST>\nFrom: desk <sip:desk@$SELF>\n"
     "Call-ID: inv2543.$N@$SELF\nCSeq: 1 INVITE\nContact: <sip:desk@$SELF:$SPORT>\nContent-Type: application/sdp\n"
     "Content-Length: $LEN\n\n$SDP",
     {400}, {400}},
    {"zeromf: Max-Forwards of zero, for us", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: zeromf.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 0\nContent-Length: 0\n\n",
     {200}, {200}},
    // The same branch from the stranger later matches the registrar's transaction, still alive: the
    // stack takes it for a repeat (it matches by branch and method) and answers it no more.
    {"badbranch: a branch with the cookie and nothing else", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: badbranch.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n",
     {200, 400}, {200, 400, 0}},
    {"baddate: a time zone other than GMT (not read by us)", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: baddate.$N\nCSeq: 1 OPTIONS\nDate: Sat, 13 Nov 2010 23:29:00 PST\nMax-Forwards: 70\nContent-Length: 0\n\n",
     {200, 400}, {200, 400}},
    // Valid requests we refuse, with the status the RFC names.
    {"unkscm: a Request-URI of an unknown scheme", "OPTIONS nobodyknowsthisscheme:totallyopaquecontent SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: unkscm.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n",
     {416}, {416}},
    {"novelsc: a known but unusual scheme", "OPTIONS soap.beep://$HOST:$PORT/zone1 SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: novelsc.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n",
     {416}, {416}},
    {"bext01: Require of unknown extensions", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: bext01.$N\nCSeq: 1 OPTIONS\nRequire: nothingSupportsThis, norThis\nProxy-Require: noProxyEither\n"
     "Max-Forwards: 70\nContent-Length: 0\n\n",
     {420}, {420}},
    {"invut: an offer of an unknown content type", "INVITE sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: invut.$N\nCSeq: 1 INVITE\nContact: <sip:desk@$SELF:$SPORT>\nContent-Type: application/unknownformat\n"
     "Max-Forwards: 70\nContent-Length: $LEN\n\n<what is this>",
     {415}, {415}},
    {"sdp01: an INVITE that accepts no SDP", "INVITE sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: sdp01.$N\nCSeq: 1 INVITE\nContact: <sip:desk@$SELF:$SPORT>\nAccept: text/nobodyknowsthis\n"
     "Content-Type: application/sdp\nMax-Forwards: 70\nContent-Length: $LEN\n\n$SDP",
     {406}, {406}},
    {"badvers: SIP version 7.0", "OPTIONS sip:zone1@$HOST:$PORT SIP/7.0\n"
     "Via: SIP/7.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: badvers.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n",
     {505, 0}, {505, 0}},
    // Invalid: refused, or dropped when no answer can be built.
    {"badinv01: stray separators in Via and Contact", "INVITE sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;;,;,,\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: badinv01.$N\nCSeq: 1 INVITE\nContact: <sip:desk@$SELF:$SPORT>;;;;,;\nContent-Type: application/sdp\n"
     "Max-Forwards: 70\nContent-Length: $LEN\n\n$SDP",
     kRefusedOrNone, kRefusedOrNone},
    {"clerr: Content-Length larger than the body", "INVITE sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: clerr.$N\nCSeq: 1 INVITE\nContact: <sip:desk@$SELF:$SPORT>\nContent-Type: application/sdp\n"
     "Max-Forwards: 70\nContent-Length: 9999\n\n$SDP",
     {400}, {400}},
    {"ncl: a negative Content-Length", "INVITE sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: ncl.$N\nCSeq: 1 INVITE\nContact: <sip:desk@$SELF:$SPORT>\nContent-Type: application/sdp\n"
     "Max-Forwards: 70\nContent-Length: -999\n\n$SDP",
     {400}, {400}},
    {"scalar02: CSeq, Max-Forwards and Expires out of range", "REGISTER sip:$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:desk@$HOST>\nFrom: <sip:desk@$HOST>;tag=f$N\n"
     "Call-ID: scalar02.$N\nCSeq: 36893488147419103232 REGISTER\nMax-Forwards: 300\nExpires: 10000000000000000000\n"
     "Contact: <sip:desk@$SELF>;expires=280297596632815\nContent-Length: 0\n\n",
     {400}, {400}},
    {"scalarlg: a response with values out of range", "SIP/2.0 503 Service Unavailable\n"
     "Via: SIP/2.0/UDP $HOST:$PORT;branch=z9hG4bK-$N\nTo: <sip:desk@$SELF>;tag=t$N\nFrom: <sip:zone1@$HOST>;tag=f$N\n"
     "Call-ID: scalarlg.$N\nCSeq: 36893488147419103232 OPTIONS\nRetry-After: 18446744073709551616\nContent-Length: 0\n\n",
     kNone, kNone},
    {"quotbal: an unterminated quote in a display name", "INVITE sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: \"Zone one <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: quotbal.$N\nCSeq: 1 INVITE\nContact: <sip:desk@$SELF:$SPORT>\nContent-Type: application/sdp\n"
     "Max-Forwards: 70\nContent-Length: $LEN\n\n$SDP",
     kRefusedOrNone, kRefusedOrNone},
    {"ltgtruri: a Request-URI in < >", "INVITE <sip:zone1@$HOST:$PORT> SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: ltgtruri.$N\nCSeq: 1 INVITE\nContact: <sip:desk@$SELF:$SPORT>\nContent-Type: application/sdp\n"
     "Max-Forwards: 70\nContent-Length: $LEN\n\n$SDP",
     {400, 416, 0}, {400, 416, 0}},
    {"lwsruri: a space inside the Request-URI", "INVITE sip:zone1@$HOST:$PORT; transport=udp SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: lwsruri.$N\nCSeq: 1 INVITE\nContact: <sip:desk@$SELF:$SPORT>\nContent-Type: application/sdp\n"
     "Max-Forwards: 70\nContent-Length: $LEN\n\n$SDP",
     kRefusedOrNone, kRefusedOrNone},
    {"lwsstart: several spaces between request line elements", "INVITE  sip:zone1@$HOST:$PORT   SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: lwsstart.$N\nCSeq: 1 INVITE\nContact: <sip:desk@$SELF:$SPORT>\nContent-Type: application/sdp\n"
     "Max-Forwards: 70\nContent-Length: $LEN\n\n$SDP",
     kRefusedOrNone, kRefusedOrNone},
    {"trws: spaces after the version", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0  \n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: trws.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n",
     kRefusedOrNone, kRefusedOrNone},
    {"escruri: headers in the Request-URI", "INVITE sip:zone1@$HOST:$PORT?Route=%3Csip:elsewhere.example.com%3E SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: escruri.$N\nCSeq: 1 INVITE\nContact: <sip:desk@$SELF:$SPORT>\nContent-Type: application/sdp\n"
     "Max-Forwards: 70\nContent-Length: $LEN\n\n$SDP",
     {400}, {400}},
    {"badaddr: spaces inside a SIP address", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1 @$HOST >\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: badaddr.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n",
     kRefusedOrNone, kRefusedOrNone},
    {"baddn: an unquoted display name with separators", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: Zone, one <sip:zone1@$HOST>\n"
     "From: Desk; front <sip:desk@$SELF>;tag=f$N\nCall-ID: baddn.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n",
     kRefusedOrNone, kRefusedOrNone},
    {"mismatch01: CSeq of another method", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: mismatch01.$N\nCSeq: 1 INVITE\nMax-Forwards: 70\nContent-Length: 0\n\n",
     {400}, {400}},
    {"mismatch02: an unknown method with a CSeq of another", "NEWMETHOD sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: mismatch02.$N\nCSeq: 1 INVITE\nMax-Forwards: 70\nContent-Length: 0\n\n",
     {400, 501}, {400, 501}},
    {"bigcode: a status code of ten digits", "SIP/2.0 4294967301 better not break the receiver\n"
     "Via: SIP/2.0/UDP $HOST:$PORT;branch=z9hG4bK-$N\nTo: <sip:desk@$SELF>;tag=t$N\nFrom: <sip:zone1@$HOST>;tag=f$N\n"
     "Call-ID: bigcode.$N\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n",
     kNone, kNone},
    {"insuf: no Call-ID, From or To", "INVITE sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nCSeq: 1 INVITE\nContent-Type: application/sdp\n"
     "l: $LEN\n\n$SDP",
     kRefusedOrNone, kRefusedOrNone},
    {"multi01: several Call-ID, To, From, Max-Forwards and CSeq", "INVITE sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nMax-Forwards: 70\nTo: <sip:zone1@$HOST>\n"
     "Call-ID: multi01.$N\nFrom: <sip:desk@$SELF>;tag=f$N\nCSeq: 1 INVITE\nMax-Forwards: 69\n"
     "To: <sip:other@$HOST>\nCall-ID: multi01b.$N\nFrom: <sip:someone@$SELF>;tag=g$N\nCSeq: 2 INVITE\n"
     "Contact: <sip:desk@$SELF:$SPORT>\nContent-Type: application/sdp\nContent-Length: $LEN\n\n$SDP",
     {400}, {400}},
    {"mcl01: several Content-Length values", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;branch=z9hG4bK-$N;rport\nTo: <sip:zone1@$HOST>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: mcl01.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\nContent-Length: 2\nl: 4\n\nabcd",
     {400}, {400}},
    // Not of the RFC: one datagram that stopped the stack (found by the fuzzer).
    {"a tel: To without an RFC 3261 branch", "OPTIONS sip:zone1@$HOST:$PORT SIP/2.0\n"
     "Via: SIP/2.0/UDP $SELF:$SPORT;rport\nTo: <tel:+15551234>\nFrom: <sip:desk@$SELF>;tag=f$N\n"
     "Call-ID: telto.$N\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n",
     {400}, {400}},
    {"bcast: a response with a broadcast Via", "SIP/2.0 200 OK\n"
     "Via: SIP/2.0/UDP 255.255.255.255;branch=z9hG4bK-$N\nTo: <sip:desk@$SELF>;tag=t$N\nFrom: <sip:zone1@$HOST>;tag=f$N\n"
     "Call-ID: bcast.$N\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n",
     kNone, kNone},
};
// clang-format on

// The datagram of a torture message as sender self:selfPort would send it to host.
QByteArray tortureDatagram(const Torture& torture, const QString& host, const QString& self, int selfPort,
                           const QString& unique, const QString& token) {
    // Placeholders are replaced in text before conversion to bytes; $LEN waits until the body has
    // its final CRLF form.
    QString text = QString::fromUtf8(torture.message);
    // The long values of longreq: a 300-character name used as display name and as a URI
    // parameter's name and value, a 700-digit tag, and 30 extra Via lines of distinct hops.
    const QString longName(300, QChar('n'));
    const QString longTag(700, QChar('7'));
    QString vias;
    for (int i = 0; i < 30; ++i) {
        vias += QStringLiteral("Via: SIP/2.0/UDP hop%1.example.com;branch=z9hG4bK-hop%1\n").arg(i);
    }
    // $SDP goes first because the offer itself holds $SELF. QString::replace edits the string in
    // place and returns it, so the chain changes text.
    text.replace("$SDP", QString::fromUtf8(kOfferSdp))
        .replace("$LONGVIAS", vias)
        .replace("$LONGNAME", longName)
        .replace("$LONGTAG", longTag)
        .replace("$HOST", host)
        .replace("$PORT", QString::number(kServePort))
        .replace("$SPORT", QString::number(selfPort))
        .replace("$SELF", self)
        .replace("$TOKEN", token)
        .replace("$N", unique);
    // Every LF, the body's included, becomes CRLF; the templates hold no CR, so no line ends in CR
    // CR LF.
    QByteArray datagram = text.toUtf8().replace("\n", "\r\n");
    // The body is whatever follows the first blank line, or nothing when there is none. For invut
    // the body "<what is this>" is 14 bytes, so $LEN becomes 14. $LEN only appears in header
    // lines, so replacing it changes no body length; for dblreq the whole second request counts as
    // body, but that template has no $LEN.
    const int blank = datagram.indexOf("\r\n\r\n");
    const int body = blank < 0 ? 0 : int(datagram.size()) - blank - 4;
    return datagram.replace("$LEN", QByteArray::number(body));
}

// The last final answer (or 0) among the datagrams whose Call-ID contains unique.
QByteArray finalAnswer(const std::vector<QByteArray>& answers, const QString& unique) {
    // The Call-ID is also looked up under "i", SIP's compact form. Matching is by substring, so
    // answers for noise.<unique> match as well; the caller checks those on their own. Answers
    // below 200 are skipped, with several finals the last wins, and an empty result is read by the
    // caller as status 0.
    QByteArray last;
    for (const QByteArray& answer : answers) {
        if (SipRawPeer::header(answer, "Call-ID", "i").contains(unique.toUtf8()) &&
            SipRawPeer::statusOf(answer) >= 200) {
            last = answer;
        }
    }
    return last;
}

// Ends the INVITE transaction (and the call when it was answered) of final, as a caller would.
void finishInvite(SipRawPeer& peer, const QByteArray& final, const QString& host, const QString& self,
                  const QString& unique) {
    // The sequence number is the first word of the answer's CSeq, as "1" from "1 INVITE". A final
    // below 300 is a 2xx, since finalAnswer keeps only answers of 200 and up.
    const QByteArray cseq = SipRawPeer::header(final, "CSeq").split(' ').value(0);
    const bool answered = SipRawPeer::statusOf(final) < 300;
    // Builds a request to the account's URI, copying From, To (with the tag the answer added) and
    // Call-ID from the final answer, so the agent can match it to its call or transaction.
    auto request = [&](const QByteArray& method, const QByteArray& sequence, const QByteArray& via) {
        return "" + method + " sip:zone1@" + host.toUtf8() + ":" + QByteArray::number(kServePort) +
               " SIP/2.0\r\nVia: " + via + "\r\nFrom: " + SipRawPeer::header(final, "From") +
               "\r\nTo: " + SipRawPeer::header(final, "To") +
               "\r\nCall-ID: " + SipRawPeer::header(final, "Call-ID") + "\r\nCSeq: " + sequence + " " +
               method + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    };
    // A Via of the peer itself with rport; the branch is completed per request, so the ACK of a
    // 2xx and the BYE each start a transaction of their own.
    const QByteArray ownVia =
        "SIP/2.0/UDP " + self.toUtf8() + ":" + QByteArray::number(peer.port()) + ";rport;branch=z9hG4bK-";
    // As RFC 3261 sets out, the ACK of a 2xx is a new transaction with its own branch, while the
    // ACK of an error answer reuses the Via and branch from the response, which ends that INVITE
    // transaction.
    peer.send(
        request("ACK", cseq, answered ? ownVia + "ack" + unique.toUtf8() : SipRawPeer::header(final, "Via")),
        host, kServePort);
    // An answered call is ended with a BYE at the next CSeq, 2 after an INVITE of 1. Waiting 500
    // ms for quiet takes its answer off the socket, so the next row does not read it as its own.
    if (answered) {
        peer.send(request("BYE", QByteArray::number(cseq.toInt() + 1), ownVia + "bye" + unique.toUtf8()),
                  host, kServePort);
        peer.receiveUntilQuiet(500);
    }
}

// RFC 4475's torture messages that reach a user agent, from the registrar's address and from a
// stranger's: the valid ones answered as the RFC says (a call for the registrar's INVITEs, 403 for
// the stranger's), the invalid ones refused or dropped; the service stays up, says what it dropped
// in its log, prints nothing of the parser's on standard error, and a call through kamailio still
// pages the zone.
TEST_F(SipHostileInputTest, TortureMessagesAreAnsweredOrRefusedAndPagingGoesOn) {
    const QString group = "239.255.44.2";
    const int port = 16410;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << qPrintable(receiver.error());
    const int id = startRegisteredZone(group, port);

    // Each sender reaches the service at the address it can see: the registrar's on the loopback
    // of the host namespace, the stranger's on the test network from the other namespace.
    struct Sender {
        const char* who;
        QString self;
        QString host;  // the service's address as the sender sees it
        QString netns;
        bool registrar;
    } senders[] = {{"registrar's address", "127.0.0.1", "127.0.0.1", net.host(), true},
                   {"stranger", net.devIp(), net.hostIp(), net.dev(), false}};
    // The token of the Contact the zone registered: the registrar's calls carry it.
    const QString token = kamailio->contacts("zone1").value(0).section(";line=", 1, 1);
    // The token is the line parameter of the first Contact the registrar holds for zone1; wsinv
    // puts it in its Request-URI. Without it that row would not address the account, so the test
    // stops and prints the Contacts.
    ASSERT_FALSE(token.isEmpty()) << qPrintable(kamailio->contacts("zone1").join('\n'));
    // Each sender runs every row on one socket, bound to a port of the system's choice; the
    // registrar's address goes first.
    for (int who = 0; who < 2; ++who) {
        const Sender& sender = senders[who];
        SipRawPeer peer(sender.self, 0, sender.netns);
        ASSERT_TRUE(peer.ok());
        for (int row = 0; row < int(std::size(kTortures)); ++row) {
            const Torture& torture = kTortures[row];
            SCOPED_TRACE(QStringLiteral("%1 from the %2").arg(torture.name, sender.who).toStdString());
            // For example "s1r4" for the stranger's fifth row. It goes into Call-IDs, tags and
            // branches, so this row's answers can be told apart from those of other rows and of
            // the other sender.
            const QString unique = QStringLiteral("s%1r%2").arg(who).arg(row);
            const QByteArray datagram =
                tortureDatagram(torture, sender.host, sender.self, peer.port(), unique, token);
            ASSERT_TRUE(peer.send(datagram, sender.host, kServePort));
            // The answers are whatever arrives until 400 ms pass without a datagram.
            const std::vector<QByteArray> answers = peer.receiveUntilQuiet(400);
            const QByteArray final = finalAnswer(answers, unique);
            const int status = final.isEmpty() ? 0 : SipRawPeer::statusOf(final);
            const QList<int>& expected = sender.registrar ? torture.fromRegistrar : torture.fromStranger;
            EXPECT_TRUE(expected.contains(status)) << "answered " << status << "\n" << final.constData();
            // Only dblreq carries a Call-ID starting with noise.; a final answer to it would show
            // the stack read the second message of the datagram.
            EXPECT_TRUE(finalAnswer(answers, "noise." + unique).isEmpty())
                << "the noise after a message was read";
            // An INVITE with a final answer is acknowledged, and ended with a BYE when answered,
            // before the next row is sent.
            if (datagram.startsWith("INVITE ") && status >= 200) {
                finishInvite(peer, final, sender.host, sender.self, unique);
            }
            // Checked after every row, so the test stops at the first message after which the
            // service is gone and shows the tail of its standard error.
            ASSERT_TRUE(serve->isRunning()) << qPrintable(serve->errors().right(2000));
        }
    }
    expectPagingCall(id, receiver);
    EXPECT_EQ(runState(id).value("sipState").toInt(), 2);
    // The service must exit with status 0 on SIGTERM before its standard error and log are read.
    serve->sendSignal(SIGTERM);
    EXPECT_EQ(serve->waitForExit(15000), 0);
    // Text mentioning antlr on standard error would come from the stack's parser itself.
    EXPECT_FALSE(serve->errors().contains("antlr")) << "parser errors go to the log, not to standard error";
    const QString log = readText(QDir(dir.filePath("data/log")).entryInfoList({"*.log"}).value(0).filePath());
    EXPECT_TRUE(log.contains("(sip guard) warning: datagram from 10.200.0.2:"))
        << qPrintable(log.right(3000));
}

// Resident memory of a process in KiB (0 when unknown).
long residentKiB(qint64 pid) {
    // Reads the VmRSS line of the Linux proc status file of the process; a missing file or line
    // gives 0, which the flood test rejects before taking it as a baseline.
    const QString status = readText(QStringLiteral("/proc/%1/status").arg(pid));
    const QRegularExpressionMatch match = QRegularExpression("VmRSS:\\s+(\\d+) kB").match(status);
    return match.hasMatch() ? match.captured(1).toLong() : 0;
}

// The i-th datagram of a flood from self: requests the agent answers, the damaged INVITEs, a body
// the stack must not decode, a length past the datagram, keep-alives, junk, a near-maximal datagram.
QByteArray floodDatagram(int i, const QString& self) {
    const QString host = "10.200.0.1";
    // The same "fl<i>" serves as branch, From tag and Call-ID, so each datagram looks like a new
    // transaction.
    const QString tag = QStringLiteral("fl%1").arg(i);
    const QByteArray head = QStringLiteral(
                                "Via: SIP/2.0/UDP %1:5099;branch=z9hG4bK-%2;rport\r\n"
                                "From: <sip:flood@%1>;tag=%2\r\nTo: <sip:zone1@%3>\r\nCall-ID: %2\r\n")
                                .arg(self, tag, host)
                                .toUtf8();
    // Nine kinds in turn by i modulo 9; for example i = 22 gives case 4, an INVITE that declares
    // 500 body bytes and carries 5.
    switch (i % 9) {
        case 0:
            return "OPTIONS sip:zone1@" + host.toUtf8() + " SIP/2.0\r\n" + head +
                   "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        case 1:
            // The damaged INVITEs name self:5099 in their Via whichever port the datagram leaves
            // from.
            return hugeLengthBrokenCSeq(self);
        case 2:
            return twoLengthsDamagedRequestLine(self);
        case 3:
            // A multipart body whose declared length of 4 matches its bytes, so only its type is
            // odd.
            return "INVITE sip:zone1@" + host.toUtf8() + " SIP/2.0\r\n" + head +
                   "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContent-Type: multipart/mixed\r\nContent-Length: "
                   "4\r\n\r\nabcd";
        case 4:
            return "INVITE sip:zone1@" + host.toUtf8() + " SIP/2.0\r\n" + head +
                   "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContent-Length: 500\r\n\r\nv=0\r\n";
        case 5:
            // A blank line pair and nothing else, the shape of a keep-alive.
            return "\r\n\r\n";
        case 6:
            // Junk without line ends, 100 to 999 bytes: i = 15 gives 115 bytes of 'P'.
            return QByteArray(100 + i % 900, char('A' + i % 26));
        case 7:
            // As 63 is a multiple of 9, i % 63 == 7 implies case 7: i = 7, 70, 133 and every 63rd
            // after give 65000 bytes of 'x'. The other case 7 datagrams are 200 OK responses
            // matching no request, without Content-Length.
            return i % 63 == 7 ? QByteArray(65000, 'x')
                               : "SIP/2.0 200 OK\r\n" + head + "CSeq: 1 INVITE\r\n\r\n";
        default:
            // A BYE for a dialog the agent does not have.
            return "BYE sip:zone1@" + host.toUtf8() + " SIP/2.0\r\n" + head +
                   "CSeq: 2 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    }
}

// 20,000 datagrams in 10 s from one host (from a few of its ports) while the zone's registration is
// refreshed at kamailio and a call comes in through it: the call is answered within a second of
// its INVITE and pages the zone, and the service's memory returns to where it was before.
TEST_F(SipHostileInputTest, FloodFromOneHostDelaysNoCallAndLeavesNoMemory) {
    const QString group = "239.255.44.3";
    const int port = 16420;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << qPrintable(receiver.error());
    // Unlike startRegisteredZone, the expiry is set to 30 s so that a refresh of the registration
    // falls within the test's waits.
    const int id = addZone({"--name", "Paging", "--address", QStringLiteral("%1:%2").arg(group).arg(port),
                            "--codec", "pcmu", "--sip-trunk", "on", "--sip-server", "127.0.0.1",
                            "--sip-account", "zone1", "--sip-password", "secret", "--sip-expire", "30"});
    startServe(kServePort);
    ASSERT_TRUE(waitForSipState(id, 2, 20000)) << qPrintable(serve->output());
    std::vector<std::unique_ptr<SipRawPeer>> flooders;
    // Four sockets on the test network's address, ports of the system's choice; datagrams rotate
    // among them by index.
    for (int i = 0; i < 4; ++i) {
        flooders.push_back(std::make_unique<SipRawPeer>(net.devIp(), 0, net.dev()));
        ASSERT_TRUE(flooders.back()->ok());
    }
    // The memory a call and a first burst of junk need is taken before the baseline.
    expectPagingCall(id, receiver);
    // A warm-up of 1000 flood datagrams, 100 then a 50 ms pause, so memory the stack keeps after
    // first use is already in the baseline.
    for (int i = 0; i < 1000; ++i) {
        flooders[i % 4]->send(floodDatagram(i, net.devIp()), net.hostIp(), kServePort);
        if (i % 100 == 99) {
            waitUntil([] { return false; }, 50);
        }
    }
    // Two seconds let the warm-up be handled before the baseline is read.
    waitUntil([] { return false; }, 2000);
    const long before = residentKiB(serve->pid());
    ASSERT_GT(before, 0);
    // Counts taken before the flood, so the checks afterwards count only REGISTERs, zone starts by
    // a SIP call and audio packets that come during and after it.
    const int registersBefore = kamailio->registerCount("zone1");
    const QString started = QStringLiteral("zone %1 started (sip call)").arg(id);
    const int startsBefore = serve->output().count(started);
    const size_t packetsBefore = receiver.packets().size();
    ChildProcess* call = nullptr;
    QElapsedTimer clock;
    clock.start();
    int sent = 0;
    long peak = before;
    // Sends 20 at a time; the call is started once, about 3 s in, through the registrar.
    while (sent < 20000) {
        for (int burst = 0; burst < 20; ++burst, ++sent) {
            flooders[sent % 4]->send(floodDatagram(sent, net.devIp()), net.hostIp(), kServePort);
        }
        if (!call && clock.elapsed() > 3000) {
            call = startCall(callScenario("zone1", playFor(tonePcap(1000, 2), 2500)));
        }
        // due is the elapsed time in ms by which the datagrams sent so far are allowed, two per
        // ms: after 400 sent due is 200, so at 150 ms elapsed the loop waits 50 ms. At that pace
        // 20000 take about 10 s.
        const qint64 due = sent / 2;  // 2,000 a second
        if (due > clock.elapsed()) {
            waitUntil([] { return false; }, int(due - clock.elapsed()));
        }
        // sent grows by 20 per pass, so this samples at 2000, 4000 up to 20000: ten readings for
        // the peak, which only the report uses.
        if (sent % 2000 == 0) {
            peak = std::max(peak, residentKiB(serve->pid()));
        }
    }
    const qint64 floodMs = clock.elapsed();
    ASSERT_TRUE(serve->isRunning());
    ASSERT_NE(call, nullptr);
    // The call scenario's exit status 0 is required; its output and errors explain a failure.
    EXPECT_EQ(call->waitForExit(30000), 0) << qPrintable(call->output() + call->errors());
    const double answerMs = lastAnswerMs();
    EXPECT_GE(answerMs, 0.0);
    // The INVITE-to-200 time of the last call must stay under a second although the flood was
    // still running when the call came in.
    EXPECT_LT(answerMs, 1000.0) << "INVITE to 200 during the flood";
    EXPECT_GT(serve->output().count(started), startsBefore);
    ASSERT_TRUE(receiver.waitForEnd(300, 5000));
    std::vector<ReceivedRtp> packets = receiver.packets();
    // Packets of the warm-up call are dropped, so only the call made during the flood is counted
    // and decoded.
    packets.erase(packets.begin(), packets.begin() + long(packetsBefore));
    ASSERT_GT(packets.size(), 60u) << "the call was heard on the zone";
    const DecodedAudio audio = decodePcmu(packets);
    // The dominant frequency of the decoded audio from 0.5 to 1.0 s must be within 5 Hz of the
    // 1000 Hz tone the call plays.
    EXPECT_NEAR(dominantFrequency(audio.slice(0.5, 1.0), audio.sampleRate), 1000, 5);
    // Up to 15 s after the flood for a REGISTER counted beyond those before it.
    EXPECT_TRUE(waitUntil([&] { return kamailio->registerCount("zone1") > registersBefore; }, 15000))
        << "the registration was refreshed";
    EXPECT_EQ(runState(id).value("sipState").toInt(), 2);

    // What the stack kept for the flooder's ports ends with its idle channels.
    long after = 0;
    // Polled for up to a minute with 1024 KiB of slack over the baseline; after keeps its last
    // reading for the message and the report.
    const bool settled = waitUntil(
        [&] {
            after = residentKiB(serve->pid());
            return after <= before + 1024;
        },
        60000);
    EXPECT_TRUE(settled) << "resident " << before << " KiB before, " << peak << " at most during the flood, "
                         << after << " after";
    std::printf(
        "flood of %d datagrams in %lld ms: answer %.1f ms, resident %ld KiB before, %ld peak, %ld after\n",
        sent, static_cast<long long>(floodMs), answerMs, before, peak, after);
}

// A request from self whose header block is heavy: row 0 has 63 KB of distinct headers of 1 KB, row 1
// 200 header lines, row 2 one line of 4 KB.
QByteArray heavyOptions(int row, int i, const QString& self) {
    QByteArray extra;
    // Each row exceeds one bound named in the log checks of the test below: 63 lines of 1000 bytes
    // pass 16384 bytes, 200 lines pass 100 lines, one line of 4096 bytes passes 2048.
    const int lines = row == 0 ? 63 : row == 1 ? 200 : 1;
    const int lineBytes = row == 0 ? 1000 : row == 1 ? 24 : 4096;
    for (int n = 0; n < lines; ++n) {
        const QByteArray name = "X-Heavy-" + QByteArray::number(n) + ": ";
        // Each line is padded to lineBytes with its CRLF: "X-Heavy-0: " is 11 bytes, so 987 'h'
        // and CRLF make 1000. std::max keeps at least one byte of value.
        extra += name + QByteArray(std::max(1, lineBytes - int(name.size()) - 2), 'h') + "\r\n";
    }
    // i goes into branch, tag and Call-ID so each datagram is a new request; the Via names port
    // 5099, where the stranger's socket is bound.
    return QStringLiteral(
               "OPTIONS sip:zone1@10.200.0.1:%1 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP %2:5099;branch=z9hG4bK-hv%3;rport\r\n"
               "From: <sip:heavy@%2>;tag=hv%3\r\nTo: <sip:zone1@10.200.0.1>\r\n"
               "Call-ID: hv%3\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n")
               .arg(kServePort)
               .arg(self)
               .arg(i)
               .toUtf8() +
           extra + "Content-Length: 0\r\n\r\n";
}

// Heavy header blocks from a stranger at 10 a second, each kind in turn, while a call comes in
// through kamailio: the guard drops them before parsing (and says so in the log), the call pages
// the zone, and the service's memory does not grow with them.
TEST_F(SipHostileInputTest, HeavyHeaderBlocksFromAStrangerDelayNoCall) {
    const QString group = "239.255.44.4";
    const int port = 16430;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << qPrintable(receiver.error());
    const int id = startRegisteredZone(group, port);
    expectPagingCall(id, receiver);  // what a call needs is taken before the baseline
    // Read after one call, so the memory a call takes is not counted as growth.
    const long before = residentKiB(serve->pid());
    SipRawPeer stranger(net.devIp(), 5099, net.dev());
    ASSERT_TRUE(stranger.ok());
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    // One heavy datagram per 100 ms, kinds 0, 1, 2 in turn by i % 3. stop and sent are atomic
    // because the main thread reads or writes them while the thread runs.
    std::thread sender([&] {
        for (int i = 0; !stop.load(); ++i) {
            stranger.send(heavyOptions(i % 3, i, net.devIp()), net.hostIp(), kServePort);
            sent = i + 1;
            waitUntil([] { return false; }, 100);
        }
    });
    // Waits for 30 datagrams, ten of each kind and about 3 s, so the call comes in while the
    // stream is going.
    waitUntil([&] { return sent.load() >= 30; }, 10000);
    expectPagingCall(id, receiver);
    // The thread is joined before the main thread reads answers from the same stranger socket.
    stop = true;
    sender.join();
    ASSERT_TRUE(serve->isRunning());
    const long after = residentKiB(serve->pid());
    // Growth of up to 4096 KiB over the baseline is allowed.
    EXPECT_LE(after, before + 4096) << "resident " << before << " KiB before, " << after << " after "
                                    << sent.load() << " heavy datagrams";
    // Anything arriving before 300 ms of quiet counts as an answer.
    EXPECT_TRUE(stranger.receiveUntilQuiet(300).empty()) << "nothing of them was answered";
    serve->sendSignal(SIGTERM);
    EXPECT_EQ(serve->waitForExit(15000), 0);
    const QString log = readText(QDir(dir.filePath("data/log")).entryInfoList({"*.log"}).value(0).filePath());
    // Each of the three reasons names a bound; each must appear in a warning with the stranger's
    // address and port 5099.
    for (const char* reason :
         {"a header block over 16384 bytes", "more than 100 header lines", "a header line over 2048 bytes"}) {
        EXPECT_TRUE(log.contains(QStringLiteral("(sip guard) warning: datagram from %1:5099 dropped: %2")
                                     .arg(net.devIp(), reason)))
            << reason << "\n"
            << qPrintable(log.right(3000));
    }
}

// 1,000 datagrams a second for 12 s from 50 other ports of the registrar's address (junk, damaged
// and unmatched messages, requests) while the zone's registration is refreshed and a call comes in
// through kamailio from the registrar's own port: the call pages the zone and the registration is
// refreshed.
TEST_F(SipHostileInputTest, JunkFromOtherPortsOfTheRegistrarLeavesItsOwnFlowAlone) {
    const QString group = "239.255.44.5";
    const int port = 16440;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << qPrintable(receiver.error());
    // Same 30-second expiry as the flood test, so a refresh falls within the test.
    const int id = addZone({"--name", "Paging", "--address", QStringLiteral("%1:%2").arg(group).arg(port),
                            "--codec", "pcmu", "--sip-trunk", "on", "--sip-server", "127.0.0.1",
                            "--sip-account", "zone1", "--sip-password", "secret", "--sip-expire", "30"});
    startServe(kServePort);
    ASSERT_TRUE(waitForSipState(id, 2, 20000)) << qPrintable(serve->output());
    std::vector<std::unique_ptr<SipRawPeer>> ports;
    // Fifty sockets on the registrar's loopback address in the host namespace, each on a port of
    // the system's choice rather than the registrar's own.
    for (int i = 0; i < 50; ++i) {
        ports.push_back(std::make_unique<SipRawPeer>("127.0.0.1", 0, net.host()));
        ASSERT_TRUE(ports.back()->ok());
    }
    const int registersBefore = kamailio->registerCount("zone1");
    const QString started = QStringLiteral("zone %1 started (sip call)").arg(id);
    const int startsBefore = serve->output().count(started);
    const size_t packetsBefore = receiver.packets().size();
    ChildProcess* call = nullptr;
    QElapsedTimer clock;
    clock.start();
    int sent = 0;
    while (sent < 12000) {
        for (int burst = 0; burst < 10; ++burst, ++sent) {
            // Every third datagram is a single byte. The others come from floodDatagram with index
            // sent, and as sent is then no multiple of 3, sent % 9 is 1, 2, 4, 5, 7 or 8: the
            // damaged INVITEs, the over-long INVITE, keep-alives, stray 200 OKs with all the
            // 65000-byte datagrams (63k+7 is never a multiple of 3), and BYEs. Cases 0, 3 and 6
            // never go out.
            const QByteArray datagram = sent % 3 == 0 ? QByteArray(1, 'x') : floodDatagram(sent, "127.0.0.1");
            ports[size_t(sent % 50)]->send(datagram, "127.0.0.1", kServePort);
        }
        if (!call && clock.elapsed() > 3000) {
            call = startCall(callScenario("zone1", playFor(tonePcap(1000, 2), 2500)));
        }
        // One datagram per ms: after 5000 sent the loop goes on only at 5 s elapsed, so 12000 take
        // about 12 s.
        const qint64 due = sent;  // 1,000 a second
        if (due > clock.elapsed()) {
            waitUntil([] { return false; }, int(due - clock.elapsed()));
        }
    }
    ASSERT_TRUE(serve->isRunning());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->waitForExit(30000), 0) << qPrintable(call->output() + call->errors());
    // More zone starts by a SIP call than before the flood show the call from the registrar's own
    // port got through.
    EXPECT_GT(serve->output().count(started), startsBefore) << qPrintable(serve->output().right(3000));
    ASSERT_TRUE(receiver.waitForEnd(300, 5000));
    std::vector<ReceivedRtp> packets = receiver.packets();
    packets.erase(packets.begin(), packets.begin() + long(packetsBefore));
    EXPECT_GT(packets.size(), 60u) << "the call was heard on the zone";
    // Up to 20 s for a REGISTER counted beyond those before the flood.
    EXPECT_TRUE(waitUntil([&] { return kamailio->registerCount("zone1") > registersBefore; }, 20000))
        << "the registration was refreshed";
    EXPECT_EQ(runState(id).value("sipState").toInt(), 2);
}

}  // namespace
