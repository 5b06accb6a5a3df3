// SIP user agent timings on the loopback:
//  1. INVITE sent to the agent until its 200 arrives (an upper bound of INVITE received -> 200 sent);
//  2. a caller's RTP packet sent until the decoded PCM reaches the call's device;
//  3. the SIP trunk end to end: INVITE to a SIP trunk zone until its 200 (Call-ID matched), and a
//     caller's RTP packet until the zone's multicast carries it (zone codec PCMU).
// Prints median, 90th percentile and maximum in microseconds. Usage: sip_bench [rounds]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include "core/RDLog.h"
#include "rtp/RtpTransport.h"
#include "sip/SipAccount.h"
#include "sip/SipAccountObserver.h"
#include "sip/SipAudioCodec.h"
#include "sip/SipCall.h"
#include "sip/SipStreamDevice.h"
#include "sip/SipUserAgent.h"
#include "zones/manager/ZoneManager.h"
#include "zones/siptrunk/SipTrunk.h"
#include "zones/store/ZoneStore.h"

namespace {

// Steady-clock microseconds, unaffected by wall-clock changes; every interval in this file uses
// them.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes the values by copy because it sorts them. With 200 values it prints values[100],
// values[180] and the largest; with one value, all three are that value.
void report(const char* what, std::vector<int64_t> values) {
    if (values.empty()) {
        std::printf("%-40s no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-40s n=%zu median=%lld us p90=%lld us max=%lld us\n", what, values.size(),
                static_cast<long long>(values[values.size() / 2]),
                static_cast<long long>(values[values.size() * 9 / 10]),
                static_cast<long long>(values.back()));
}

// Answers every offered call at once: ring(), then answer() with localAudioPayloads derived from
// the caller's audio offer and no video. The 200 therefore follows the INVITE without any wait in
// the observer.
class Answerer : public SipAccountObserver {
public:
    void onCallInvite(SipAccount*, SipCall* call, const SipPayloadList& audio,
                      const SipPayloadList&) override {
        call->ring();
        call->answer(localAudioPayloads(&audio), SipPayloadList());
    }
};

// Times INVITE to 200 over a raw UDP socket. The timing covers the agent's parsing, the observer
// and the response, with no SIP stack on the sending side.
std::vector<int64_t> benchInvite(int rounds) {
    std::vector<int64_t> times;
    SipUserAgent userAgent;
    // A nonzero init result returns no samples, and report then prints "no samples".
    if (userAgent.init(15060, true) != 0) {
        return times;
    }
    Answerer answerer;
    {
        // The accounts lock is held only while the account is added and configured, and it is
        // released before any INVITE is sent.
        SipUserAgent::AccountsLock lock(userAgent);
        // The registrar does not exist: the account still takes calls addressed to it.
        SipAccount* account = userAgent.addAccount(
            {.host = "127.0.0.1", .port = 9, .user = "bench", .password = "x", .expires = 3600});
        account->setObserver(&answerer);
        account->setTrustedSources({QStringLiteral("127.0.0.1")});  // INVITEs come straight from here
    }
    // Bound to the loopback with port 0. getsockname then reads the port the kernel picked, which
    // goes into Via, From and Contact so the agent's responses come back to this socket.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof(own));
    socklen_t length = sizeof(own);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    agent.sin_port = htons(static_cast<uint16_t>(userAgent.localPort()));
    const int ownPort = ntohs(own.sin_port);
    // Each round puts i into the branch, tag and Call-ID, so every INVITE is a new transaction and
    // a new call, not a retransmission.
    for (int i = 0; i < rounds; ++i) {
        const QByteArray sdp =
            "v=0\r\no=b 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio 7000 RTP/AVP 0 8\r\n";
        const QByteArray invite =
            QStringLiteral(
                "INVITE sip:bench@127.0.0.1:%1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%2;branch=z9hG4bKb%3\r\n"
                "From: <sip:caller@127.0.0.1:%2>;tag=b%3\r\nTo: <sip:bench@127.0.0.1:%1>\r\n"
                "Call-ID: bench-%3@127.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:caller@127.0.0.1:%2>\r\n"
                "Max-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: %4\r\n\r\n")
                .arg(userAgent.localPort())
                .arg(ownPort)
                .arg(i)
                .arg(sdp.size())
                .toUtf8() +
            sdp;
        const QByteArray callId = QStringLiteral("Call-ID: bench-%1@127.0.0.1\r\n").arg(i).toUtf8();
        const int64_t start = nowMicros();
        ::sendto(fd, invite.constData(), invite.size(), 0, reinterpret_cast<sockaddr*>(&agent),
                 sizeof(agent));
        char buffer[4096];
        // Provisional responses from ring() and any other datagrams are read and skipped until
        // this call's 200 turns up.
        while (true) {
            pollfd p{fd, POLLIN, 0};
            // Two seconds of silence end the round without a sample, so a lost response lowers n
            // instead of stalling the run.
            if (::poll(&p, 1, 2000) <= 0) {
                break;
            }
            // One byte is kept free for the terminator that strstr needs. A failed recv writes the
            // terminator at index 0, and that datagram is ignored.
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer) - 1, 0);
            buffer[std::max<ssize_t>(got, 0)] = '\0';
            // Only this call's 200 counts: a late retransmission of an earlier call's 200 must not.
            if (got > 12 && std::strncmp(buffer, "SIP/2.0 200", 11) == 0 &&
                std::strstr(buffer, callId.constData())) {
                times.push_back(nowMicros() - start);
                break;
            }
        }
    }
    ::close(fd);
    userAgent.stop();
    return times;
}

// Records when the call writes decoded audio and reports all bytes as taken. arrived is atomic
// because benchMedia polls it while the call writes it.
class TimingDevice : public SipStreamDevice {
public:
    int writeAudio(const uint8_t*, int bytes, uint32_t) override {
        arrived.store(nowMicros());
        return bytes;
    }
    std::atomic<int64_t> arrived{0};
};

// Runs one call without an account or signalling: payloads and ports are set directly, and a peer
// RtpTransport sends to it. Each round times one 160-byte PCMU packet until its audio is written
// to the device.
std::vector<int64_t> benchMedia(int rounds) {
    std::vector<int64_t> times;
    const SipPayload pcmu("PCMU", 0, 8000, 1);
    SipPayloadList remote;
    remote.append(pcmu);
    // A free port pair in 38000–38998 is the call's local side. The peer opens localPort + 2, and
    // the call is told that this is the remote media port.
    const int localPort = RtpTransport::findFreePortPair(38000, 38998);
    RtpTransport peer;
    if (localPort < 0 || peer.open(localPort + 2) != 0) {
        return times;
    }
    peer.setDestination("127.0.0.1", localPort);
    TimingDevice device;
    SipCall call(nullptr);
    call.setLocalPorts(localPort, localPort);
    call.setRemoteMedia("127.0.0.1", localPort + 2, QString(), 0);
    call.setRemotePayloads(remote, SipPayloadList());
    call.setLocalPayloads(localAudioPayloads(&remote), SipPayloadList());
    call.setStreamDevice(&device);
    if (call.start() != 0) {
        return times;
    }
    // 160 mu-law bytes are 20 ms at 8000 Hz, the frame used for every packet in this file.
    uint8_t frame[160];
    std::fill(frame, frame + 160, SipG711::linearToUlaw(1000));
    for (int i = 0; i < rounds; ++i) {
        // Reset before each send, so a write from the previous packet is not taken as this
        // packet's arrival.
        device.arrived.store(0);
        const int64_t start = nowMicros();
        peer.sendPacket(frame, 160, 0, false, 160);
        // Busy-waits with yield for up to 1 s; a packet whose audio is never written gives no
        // sample.
        while (device.arrived.load() == 0 && nowMicros() - start < 1000000) {
            std::this_thread::yield();
        }
        if (device.arrived.load() != 0) {
            times.push_back(device.arrived.load() - start);
        }
        // 20 ms between packets matches the frame's duration, so packets come at a call's normal
        // pace.
        usleep(20000);
    }
    call.stop();
    return times;
}

// A UDP socket on the loopback with the port the kernel chose.
int udpSocket(int* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof(own));
    socklen_t length = sizeof(own);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    *port = ntohs(own.sin_port);
    return fd;
}

// Waits for a response with status and callId on fd; its text, or empty after 2 s.
QByteArray awaitResponse(int fd, const char* status, const QByteArray& callId) {
    char buffer[8192];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // The 2 s limit restarts after every datagram that does not match, so unrelated traffic
        // can stretch the wait beyond 2 s.
        if (::poll(&p, 1, 2000) <= 0) {
            return {};
        }
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer) - 1, 0);
        if (got <= 0) {
            continue;
        }
        buffer[got] = '\0';
        // status must be a prefix, while callId may appear anywhere. callId holds the whole header
        // line with its CRLF, so trunk-1 does not match a response for trunk-10.
        if (std::strncmp(buffer, status, std::strlen(status)) == 0 &&
            std::strstr(buffer, callId.constData())) {
            return QByteArray(buffer, static_cast<int>(got));
        }
    }
}

// Searches for CRLF + name + ':' so only a header at the start of a line matches; "To" does not
// match inside "Reply-To". Returns that line without its CRLF, or an empty array when the header
// is absent.
QByteArray headerLine(const QByteArray& message, const QByteArray& name) {
    const int at = message.indexOf("\r\n" + name + ":");
    return at < 0 ? QByteArray() : message.mid(at + 2, message.indexOf("\r\n", at + 2) - at - 2);
}

// invite holds INVITE → 200 times; audio holds caller RTP → zone packet times.
struct TrunkTimes {
    std::vector<int64_t> invite;
    std::vector<int64_t> audio;
};

// A SIP trunk zone (codec PCMU, multicast to a loopback port) with the trunk and the zone manager in
// this process; calls come straight from a trusted local socket, as from the zone's registrar.
TrunkTimes benchTrunk(int calls, int packetsPerCall) {
    TrunkTimes times;
    // The temporary directory holds the log and the zone database and is removed when benchTrunk
    // returns.
    QTemporaryDir dir;
    openLogFile(dir.filePath("bench.log"));
    ZoneStore database;
    if (!database.open(dir.filePath("RTP.db"), QStringLiteral("sip-bench"))) {
        return times;
    }
    ZoneManager* zones = ZoneManager::createInstance(&database);
    int zonePort = 0;
    // The zone's address is this loopback socket, so whatever the zone sends can be read back from
    // zoneFd.
    const int zoneFd = udpSocket(&zonePort);
    ZoneRecord zone;
    zone.name = QStringLiteral("bench");
    zone.address = QStringLiteral("127.0.0.1:%1").arg(zonePort);
    zone.codec = 0;
    zone.setFlag(ZoneRecord::FlagSipTrunk, true);
    zone.sipServer = QStringLiteral("127.0.0.1");
    zone.sipPort = QStringLiteral("9");  // no registrar: the account still takes calls from there
    zone.sipAccount = QStringLiteral("bench");
    zone.sipPassword = QStringLiteral("x");
    // addZone writes the new id into zone.id, which isRunning is later asked about.
    zones->addZone(zone, &zone.id);
    zones->loadZones();
    SipTrunk* sip = SipTrunk::createInstance(15080);
    sip->postReload();
    // Polls for up to 200 × 10 ms = 2 s for a registration state other than 0. The run continues
    // either way.
    for (int i = 0; i < 200 && sip->registrationState(zone) == 0; ++i) {
        usleep(10000);
    }
    int callerPort = 0;
    const int fd = udpSocket(&callerPort);
    // The caller's RTP port, offered in the SDP of every INVITE.
    const int mediaPort = RtpTransport::findFreePortPair(39000, 39998);
    RtpTransport peer;
    peer.open(mediaPort);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    agent.sin_port = htons(static_cast<uint16_t>(sip->localPort()));
    uint8_t frame[160];
    std::fill(frame, frame + 160, SipG711::linearToUlaw(1000));
    for (int call = 0; call < calls; ++call) {
        const QByteArray sdp = QStringLiteral(
                                   "v=0\r\no=b 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                   "m=audio %1 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")
                                   .arg(mediaPort)
                                   .toUtf8();
        const QByteArray callId = QStringLiteral("Call-ID: trunk-%1@127.0.0.1\r\n").arg(call).toUtf8();
        const QByteArray from =
            QStringLiteral("From: <sip:caller@127.0.0.1:%1>;tag=t%2").arg(callerPort).arg(call).toUtf8();
        const QByteArray invite =
            QStringLiteral(
                "INVITE sip:bench@127.0.0.1:%1 SIP/2.0\r\nVia: SIP/2.0/UDP "
                "127.0.0.1:%2;branch=z9hG4bKt%3\r\n")
                .arg(sip->localPort())
                .arg(callerPort)
                .arg(call)
                .toUtf8() +
            from + "\r\nTo: <sip:bench@127.0.0.1>\r\n" + callId +
            QStringLiteral(
                "CSeq: 1 INVITE\r\nContact: <sip:caller@127.0.0.1:%1>\r\nMax-Forwards: 70\r\n"
                "Content-Type: application/sdp\r\nContent-Length: %2\r\n\r\n")
                .arg(callerPort)
                .arg(sdp.size())
                .toUtf8() +
            sdp;
        const int64_t start = nowMicros();
        ::sendto(fd, invite.constData(), invite.size(), 0, reinterpret_cast<sockaddr*>(&agent),
                 sizeof(agent));
        // A call whose 200 does not arrive is skipped entirely: no ACK, RTP or BYE is sent.
        const QByteArray ok = awaitResponse(fd, "SIP/2.0 200", callId);
        if (ok.isEmpty()) {
            continue;
        }
        times.invite.push_back(nowMicros() - start);
        // The zone's media port is the text after "m=audio " (8 characters) in the 200's SDP, up
        // to the next space.
        const int media = ok.indexOf("m=audio ");
        peer.setDestination("127.0.0.1", ok.mid(media + 8, ok.indexOf(' ', media + 8) - media - 8).toInt());
        // ACK and BYE repeat From and Call-ID and copy the 200's To line, which carries the
        // agent's tag, so they belong to the dialog that the 200 created.
        const QByteArray ack =
            QStringLiteral(
                "ACK sip:bench@127.0.0.1:%1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%2;branch=z9hG4bKa%3\r\n")
                .arg(sip->localPort())
                .arg(callerPort)
                .arg(call)
                .toUtf8() +
            from + "\r\n" + headerLine(ok, "To") + "\r\n" + callId +
            "CSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        ::sendto(fd, ack.constData(), ack.size(), 0, reinterpret_cast<sockaddr*>(&agent), sizeof(agent));
        char buffer[2048];
        for (int i = 0; i < packetsPerCall; ++i) {
            while (::recv(zoneFd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {  // what came before
            }
            // Each packet is timed from send to the first datagram on zoneFd within 1 s; a packet
            // not followed by one gives no sample.
            const int64_t sent = nowMicros();
            peer.sendPacket(frame, 160, 0, false, 160);
            pollfd p{zoneFd, POLLIN, 0};
            // The first packets of a call also wait for the zone to start: counted as they are.
            if (::poll(&p, 1, 1000) > 0 && ::recv(zoneFd, buffer, sizeof(buffer), 0) > 0) {
                times.audio.push_back(nowMicros() - sent);
            }
            usleep(20000);
        }
        const QByteArray bye =
            QStringLiteral(
                "BYE sip:bench@127.0.0.1:%1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%2;branch=z9hG4bKb%3\r\n")
                .arg(sip->localPort())
                .arg(callerPort)
                .arg(call)
                .toUtf8() +
            from + "\r\n" + headerLine(ok, "To") + "\r\n" + callId +
            "CSeq: 2 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        ::sendto(fd, bye.constData(), bye.size(), 0, reinterpret_cast<sockaddr*>(&agent), sizeof(agent));
        // Waits for the BYE's 200, then up to 300 × 10 ms = 3 s for the zone to stop, so the next
        // call does not find this call's zone still running.
        awaitResponse(fd, "SIP/2.0 200", callId);
        for (int i = 0; i < 300 && zones->isRunning(zone.id); ++i) {
            usleep(10000);  // the zone ends with the call
        }
    }
    ::close(fd);
    ::close(zoneFd);
    peer.close();
    // Teardown runs in reverse of set-up: the trunk first, then the zone manager, then the log
    // file.
    SipTrunk::shutdown();
    ZoneManager::destroyInstance();
    closeLogFile();
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // The INVITE phase is capped at 300 rounds. The trunk phase runs rounds / 20 calls (at least
    // 1) of 50 packets each, so 200 rounds give 10 calls and up to 500 audio samples.
    report("INVITE sent -> 200 received", benchInvite(std::min(rounds, 300)));
    report("RTP packet sent -> decoded PCM at device", benchMedia(rounds));
    const TrunkTimes trunk = benchTrunk(std::max(1, rounds / 20), 50);
    report("SIP trunk zone: INVITE sent -> 200", trunk.invite);
    report("SIP trunk zone: RTP sent -> zone packet", trunk.audio);
    return 0;
}
