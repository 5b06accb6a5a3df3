#include "rtp/RtpTransport.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace {

constexpr int kMaxDatagram = 65536;
constexpr uint8_t kRtcpSenderReport = 200;
constexpr uint8_t kRtcpSourceDescription = 202;
constexpr uint8_t kRtcpBye = 203;

// Deadlines and report intervals follow the monotonic clock; only the reports' NTP time is wall time.
int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t steadyUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

QByteArray hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
        return QByteArrayLiteral("localhost");
    }
    return QByteArray(name);
}

int bindUdp(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
}

// Interface index for a name, or 0 (then the text is taken as an address).
unsigned interfaceIndex(const QString& nameOrAddress) {
    return ::if_nametoindex(nameOrAddress.toLocal8Bit().constData());
}

}  // namespace

RtpTransport::RtpTransport() {
    std::random_device device;
    std::mt19937 generator(device());
    m_ssrc = generator();
    m_sequence = static_cast<uint16_t>(generator());
    m_timestamp = generator();
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // RTCP items hold at most 255 bytes.
    m_cname = (QByteArrayLiteral("quorva-") + QByteArray::number(m_ssrc, 16).rightJustified(8, '0') + '@' +
               hostName())
                  .left(255);
}

RtpTransport::~RtpTransport() {
    close();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

bool RtpTransport::isPortPairFree(int port) {
    if (port <= 0 || port >= 65535) {
        return false;
    }
    const int rtp = bindUdp(port);
    if (rtp < 0) {
        return false;
    }
    const int rtcp = bindUdp(port + 1);
    ::close(rtp);
    if (rtcp < 0) {
        return false;
    }
    ::close(rtcp);
    return true;
}

int RtpTransport::findFreePortPair(int from, int to) {
    for (int port = from + (from & 1); port <= to; port += 2) {
        if (isPortPairFree(port)) {
            return port;
        }
    }
    return -1;
}

int RtpTransport::open(int localPort) {
    close();
    const int rtp = bindUdp(localPort);
    if (rtp < 0) {
        return rtp;
    }
    const int rtcp = bindUdp(localPort + 1);
    if (rtcp < 0) {
        ::close(rtp);
        return rtcp;
    }
    m_rtpSocket = rtp;
    m_rtcpSocket = rtcp;
    m_localPort = localPort;
    m_packetsSent = 0;
    m_octetsSent = 0;
    m_lastSendUs = 0;
    return 0;
}

void RtpTransport::close() {
    if (m_rtpSocket >= 0) {
        ::close(m_rtpSocket);
        m_rtpSocket = -1;
    }
    if (m_rtcpSocket >= 0) {
        ::close(m_rtcpSocket);
        m_rtcpSocket = -1;
    }
    m_hasDestination = false;
}

bool RtpTransport::setDestination(const QString& ipv4, int port) {
    in_addr address{};
    if (port <= 0 || port > 65534 || ::inet_pton(AF_INET, ipv4.toLatin1().constData(), &address) != 1) {
        return false;
    }
    m_destinationAddress = address.s_addr;
    m_destinationPort = static_cast<uint16_t>(port);
    m_hasDestination = true;
    return true;
}

void RtpTransport::clearDestination() {
    m_hasDestination = false;
}

bool RtpTransport::setMulticastTtl(int ttl) {
    const unsigned char value = static_cast<unsigned char>(ttl);
    bool ok = true;
    for (int fd : {m_rtpSocket, m_rtcpSocket}) {
        ok = fd >= 0 && ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof(value)) == 0 && ok;
    }
    return ok;
}

bool RtpTransport::setMulticastInterface(const QString& nameOrAddress) {
    ip_mreqn request{};
    request.imr_ifindex = static_cast<int>(interfaceIndex(nameOrAddress));
    if (request.imr_ifindex == 0 &&
        ::inet_pton(AF_INET, nameOrAddress.toLatin1().constData(), &request.imr_address) != 1) {
        return false;
    }
    bool ok = true;
    for (int fd : {m_rtpSocket, m_rtcpSocket}) {
        ok = fd >= 0 && ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof(request)) == 0 && ok;
    }
    return ok;
}

bool RtpTransport::joinGroup(const QString& group, const QString& interfaceNameOrAddress) {
    ip_mreqn request{};
    if (::inet_pton(AF_INET, group.toLatin1().constData(), &request.imr_multiaddr) != 1 || m_rtpSocket < 0) {
        return false;
    }
    if (!interfaceNameOrAddress.isEmpty()) {
        request.imr_ifindex = static_cast<int>(interfaceIndex(interfaceNameOrAddress));
        if (request.imr_ifindex == 0 &&
            ::inet_pton(AF_INET, interfaceNameOrAddress.toLatin1().constData(), &request.imr_address) != 1) {
            return false;
        }
    }
    return ::setsockopt(m_rtpSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0;
}

int RtpTransport::sendPacket(const uint8_t* payload, int length, uint8_t payloadType, bool marker,
                             uint32_t timestampIncrement) {
    if (m_rtpSocket < 0 || !m_hasDestination) {
        return -ENOTCONN;
    }
    RtpHeader header;
    header.payloadType = payloadType;
    header.marker = marker;
    header.sequence = m_sequence;
    header.timestamp = m_timestamp;
    header.ssrc = m_ssrc;
    RtpPacket::build(header, payload, length, m_sendBuffer);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = m_destinationAddress;
    destination.sin_port = htons(m_destinationPort);
    const ssize_t sent = ::sendto(m_rtpSocket, m_sendBuffer.data(), m_sendBuffer.size(), 0,
                                  reinterpret_cast<sockaddr*>(&destination), sizeof(destination));
    const int result = sent < 0 ? -errno : static_cast<int>(sent);
    const int64_t now = steadyMs();
    if (m_packetsSent == 0) {
        m_nextReportMs = now;  // the first report follows the first packet
    }
    m_lastTimestamp = m_timestamp;
    m_lastSendUs = steadyUs();
    ++m_sequence;
    m_timestamp += timestampIncrement;
    ++m_packetsSent;
    m_octetsSent += static_cast<uint64_t>(length > 0 ? length : 0);
    if (now >= m_nextReportMs) {
        sendSenderReport(false);
        m_nextReportMs = now + m_reportIntervalMs;
    }
    return result;
}

void RtpTransport::appendSenderReport(std::vector<uint8_t>& out) {
    // NTP time of now and the RTP timestamp that corresponds to it.
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    const uint64_t micros = duration_cast<microseconds>(since).count();
    const uint32_t ntpSeconds = static_cast<uint32_t>(micros / 1000000 + 2208988800ULL);
    const uint32_t ntpFraction = static_cast<uint32_t>(((micros % 1000000) << 32) / 1000000);
    // The last packet's timestamp, advanced by the time since it left: after a stall (nothing sent
    // for a while) the RTP clock stood still, and the mapping must say so.
    uint32_t rtpTime = m_timestamp;
    if (m_packetsSent > 0 && m_clockRate > 0) {
        const int64_t sinceUs = std::max<int64_t>(0, steadyUs() - m_lastSendUs);
        rtpTime =
            m_lastTimestamp + static_cast<uint32_t>(sinceUs * static_cast<int64_t>(m_clockRate) / 1000000);
    }
    out.push_back(0x80);  // V=2, no reception report blocks
    out.push_back(kRtcpSenderReport);
    put16(out, 6);
    put32(out, m_ssrc);
    put32(out, ntpSeconds);
    put32(out, ntpFraction);
    put32(out, rtpTime);
    put32(out, static_cast<uint32_t>(m_packetsSent));
    put32(out, static_cast<uint32_t>(m_octetsSent));
    // SDES with a CNAME: every compound RTCP packet carries one.
    const int cnameLength = static_cast<int>(m_cname.size());
    const int itemLength = 2 + cnameLength;
    const int chunkLength = 4 + itemLength + 1;  // SSRC, item, terminating zero
    const int padded = (chunkLength + 3) & ~3;
    out.push_back(0x81);
    out.push_back(kRtcpSourceDescription);
    put16(out, static_cast<uint16_t>(padded / 4));
    put32(out, m_ssrc);
    out.push_back(1);  // CNAME
    out.push_back(static_cast<uint8_t>(cnameLength));
    out.insert(out.end(), m_cname.constData(), m_cname.constData() + cnameLength);
    for (int i = 4 + itemLength; i < padded; ++i) {
        out.push_back(0);
    }
}

void RtpTransport::sendSenderReport(bool withBye) {
    if (m_rtcpSocket < 0 || !m_hasDestination) {
        return;
    }
    std::vector<uint8_t> report;
    appendSenderReport(report);
    if (withBye) {
        report.push_back(0x81);  // one SSRC
        report.push_back(kRtcpBye);
        put16(report, 1);
        put32(report, m_ssrc);
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = m_destinationAddress;
    destination.sin_port = htons(static_cast<uint16_t>(m_destinationPort + 1));
    ::sendto(m_rtcpSocket, report.data(), report.size(), 0, reinterpret_cast<sockaddr*>(&destination),
             sizeof(destination));
}

void RtpTransport::sendBye() {
    sendSenderReport(true);
}

int RtpTransport::receive(RtpPacketView& view, int timeoutMs) {
    if (m_rtpSocket < 0) {
        return -1;
    }
    if (m_receiveBuffer.size() < static_cast<size_t>(kMaxDatagram)) {
        m_receiveBuffer.resize(kMaxDatagram);
    }
    const int64_t deadline = timeoutMs < 0 ? -1 : steadyMs() + timeoutMs;
    while (true) {
        pollfd fds[3] = {{m_rtpSocket, POLLIN, 0}, {m_rtcpSocket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int wait = -1;
        if (deadline >= 0) {
            wait = static_cast<int>(std::max<int64_t>(0, deadline - steadyMs()));
        }
        const int ready = ::poll(fds, 3, wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return 0;
        }
        if (fds[2].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t drained = ::read(m_wakeFd, &count, sizeof(count));
            return 0;
        }
        if (fds[1].revents & POLLIN) {  // reports from the peer are read and dropped
            uint8_t scratch[1500];
            [[maybe_unused]] const ssize_t dropped =
                ::recv(m_rtcpSocket, scratch, sizeof(scratch), MSG_DONTWAIT);
        }
        if (fds[0].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t length = ::recvfrom(m_rtpSocket, m_receiveBuffer.data(), m_receiveBuffer.size(),
                                              MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (length > 0 && RtpPacket::parse(m_receiveBuffer.data(), static_cast<int>(length), view)) {
                view.sourceAddress = from.sin_addr.s_addr;
                view.sourcePort = ntohs(from.sin_port);
                return 1;
            }
        }
        if (deadline >= 0 && steadyMs() >= deadline) {
            return 0;
        }
    }
}

void RtpTransport::interrupt() {
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
    }
}
