#include "SipScenarios.h"

#include <QDir>
#include <QFile>

#include "SipTestPeers.h"
#include "TestSupport.h"

namespace qamtest {

// The pieces stay in this file: the serve fixture has pieces of the same names with other texts.
namespace {

// The INVITE of a caller: Request-URI user requestUser, To toUri ("sip:<requestUser>@<target>" when
// empty), and viaParameters after the Via's branch.
QString inviteMessage(const QString& requestUser, const QString& toUri,
                      const QString& viaParameters = QString()) {
    const QString to =
        toUri.isEmpty() ? QStringLiteral("sip:%1@[remote_ip]:[remote_port]").arg(requestUser) : toUri;
    return QStringLiteral(
               "<send retrans=\"500\"><![CDATA[\n"
               "INVITE sip:%1@[remote_ip]:[remote_port] SIP/2.0\n"
               "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]%3\n"
               "From: \"Caller\" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag[call_number]\n"
               "To: <%2>\nCall-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:caller@[local_ip]:[local_port]>\n"
               "Max-Forwards: 70\nContent-Type: application/sdp\nContent-Length: [len]\n\n"
               "v=0\no=caller 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\n"
               "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n]]></send>\n")
        .arg(requestUser, to, viaParameters);
}

QString scenario(const QString& steps) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"qam\">\n" + steps +
           "</scenario>\n";
}

// An in-dialog request of the caller (ACK, BYE) without a body.
QString inDialog(const QString& method, int cseq, const QString& to) {
    return QStringLiteral(
               "<send><![CDATA[\n%1 [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];"
               "branch=[branch]\nFrom: \"Caller\" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag"
               "[call_number]\nTo: <%2>[peer_tag_param]\nCall-ID: [call_id]\nCSeq: %3 %1\n[routes]\n"
               "Contact: <sip:caller@[local_ip]:[local_port]>\nMax-Forwards: 70\nContent-Length: 0\n\n"
               "]]></send>\n")
        .arg(method, to)
        .arg(cseq);
}

}  // namespace

// A call that is answered, plays pcap for ms and hangs up.
QString answeredCall(const QString& requestUser, const QString& toUri, const QString& pcap, int ms) {
    const QString to =
        toUri.isEmpty() ? QStringLiteral("sip:%1@[remote_ip]:[remote_port]").arg(requestUser) : toUri;
    return scenario(inviteMessage(requestUser, toUri) +
                    "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
                    "<recv response=\"200\" rrs=\"true\"/>\n" +
                    inDialog("ACK", 1, to) +
                    QStringLiteral("<nop><action><exec play_pcap_audio=\"%1\"/></action></nop>\n"
                                   "<pause milliseconds=\"%2\"/>\n")
                        .arg(pcap)
                        .arg(ms) +
                    inDialog("BYE", 2, to) + "<recv response=\"200\"/>\n");
}

// A call that must be refused with status (no ringing, no answer); the ACK belongs to the INVITE's
// transaction (same branch, three messages back).
QString refusedCall(const QString& requestUser, const QString& toUri, int status,
                    const QString& viaParameters) {
    const QString to =
        toUri.isEmpty() ? QStringLiteral("sip:%1@[remote_ip]:[remote_port]").arg(requestUser) : toUri;
    return scenario(
        inviteMessage(requestUser, toUri, viaParameters) +
        QStringLiteral("<recv response=\"100\" optional=\"true\"/>\n<recv response=\"%1\"/>\n"
                       "<send><![CDATA[\nACK sip:%2@[remote_ip]:[remote_port] SIP/2.0\n"
                       "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-3]%4\n"
                       "From: \"Caller\" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag[call_number]\n"
                       "To: <%3>[peer_tag_param]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\n"
                       "Content-Length: 0\n\n]]></send>\n")
            .arg(status)
            .arg(requestUser, to, viaParameters));
}

QString writeTonePcap(const QString& dir, double frequency, int seconds) {
    const QString raw = QDir(dir).filePath(QStringLiteral("tone%1_%2.ulaw").arg(frequency).arg(seconds));
    if (sh(QStringLiteral("sox -n -r 8000 -c 1 -e u-law -t raw %1 synth %2 sine %3 vol 0.5")
               .arg(raw)
               .arg(seconds)
               .arg(frequency)) != 0) {
        return {};
    }
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString pcap = raw + ".pcap";
    return sipWriteRtpPcap(pcap, 0, file.readAll(), 160, 160) ? pcap : QString();
}

}  // namespace qamtest
