// SIP user agent timings on the loopback:
//  1. INVITE sent to the agent until its 200 arrives (an upper bound of INVITE received -> 200 sent);
//  2. a caller's RTP packet sent until the decoded PCM reaches the call's device.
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

#include "RtpTransport.h"
#include "SipAudioCodec.h"
#include "SipCall.h"
#include "SipChannel.h"
#include "SipChannelObserver.h"
#include "SipManager.h"
#include "SipStreamDevice.h"

namespace {

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

class Answerer : public SipChannelObserver {
public:
    void onCallInvite(SipChannel*, SipCall* call, const SipPayloadList& audio,
                      const SipPayloadList&) override {
        call->ring();
        call->answer(localAudioPayloads(&audio), SipPayloadList());
    }
};

std::vector<int64_t> benchInvite(int rounds) {
    std::vector<int64_t> times;
    SipManager manager;
    if (manager.init(15060, true) != 0) {
        return times;
    }
    Answerer answerer;
    manager.lockChannels();
    // The registrar does not exist: the account still takes calls addressed to it.
    SipChannel* channel =
        manager.addChannel("127.0.0.1", 9, "bench", QString(), QString(), QString(), "x", 3600, QString(), 0);
    channel->setObserver(&answerer);
    manager.unlockChannels();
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
    agent.sin_port = htons(static_cast<uint16_t>(manager.localPort()));
    const int ownPort = ntohs(own.sin_port);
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
                .arg(manager.localPort())
                .arg(ownPort)
                .arg(i)
                .arg(sdp.size())
                .toUtf8() +
            sdp;
        const int64_t start = nowMicros();
        ::sendto(fd, invite.constData(), invite.size(), 0, reinterpret_cast<sockaddr*>(&agent),
                 sizeof(agent));
        char buffer[4096];
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) {
                break;
            }
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer) - 1, 0);
            if (got > 12 && std::strncmp(buffer, "SIP/2.0 200", 11) == 0) {
                times.push_back(nowMicros() - start);
                break;
            }
        }
    }
    ::close(fd);
    manager.stop();
    return times;
}

class TimingDevice : public SipStreamDevice {
public:
    int writeAudio(const uint8_t*, int bytes, uint32_t) override {
        arrived.store(nowMicros());
        return bytes;
    }
    std::atomic<int64_t> arrived{0};
};

std::vector<int64_t> benchMedia(int rounds) {
    std::vector<int64_t> times;
    const SipPayload pcmu("PCMU", 0, 8000, 1);
    SipPayloadList remote;
    remote.append(pcmu);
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
    uint8_t frame[160];
    std::fill(frame, frame + 160, SipG711::linearToUlaw(1000));
    for (int i = 0; i < rounds; ++i) {
        device.arrived.store(0);
        const int64_t start = nowMicros();
        peer.sendPacket(frame, 160, 0, false, 160);
        while (device.arrived.load() == 0 && nowMicros() - start < 1000000) {
            std::this_thread::yield();
        }
        if (device.arrived.load() != 0) {
            times.push_back(device.arrived.load() - start);
        }
        usleep(20000);
    }
    call.stop();
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    report("INVITE sent -> 200 received", benchInvite(std::min(rounds, 300)));
    report("RTP packet sent -> decoded PCM at device", benchMedia(rounds));
    return 0;
}
