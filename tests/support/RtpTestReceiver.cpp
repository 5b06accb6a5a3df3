#include "RtpTestReceiver.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "TestSupport.h"

namespace qamtest {

namespace {

int bindUdp(int port, QString* error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QStringLiteral("socket: %1").arg(std::strerror(errno));
        return -1;
    }
    const int buffer = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error = QStringLiteral("bind %1: %2").arg(port).arg(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

bool join(int fd, const QString& group, const QString& interfaceName, QString* error) {
    ip_mreqn request{};
    if (::inet_pton(AF_INET, group.toLatin1().constData(), &request.imr_multiaddr) != 1) {
        *error = QStringLiteral("bad group %1").arg(group);
        return false;
    }
    if (!interfaceName.isEmpty()) {
        request.imr_ifindex = static_cast<int>(::if_nametoindex(interfaceName.toLocal8Bit().constData()));
    }
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0) {
        *error = QStringLiteral("join %1 on %2: %3").arg(group, interfaceName, std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int64_t RtpTestReceiver::nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

RtpTestReceiver::~RtpTestReceiver() {
    stop();
}

bool RtpTestReceiver::start(int port, const QString& group, const QString& interfaceName,
                            const QString& netns) {
    stop();
    m_stop = false;
    m_ready = m_failed = false;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread(&RtpTestReceiver::run, this, port, group, interfaceName, netns);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait_for(lock, std::chrono::seconds(10), [this] { return m_ready || m_failed; });
    return m_ready;
}

int RtpTestReceiver::startOnFreePort(int from, int to) {
    for (int port = from + (from & 1); port < to; port += 2) {
        if (start(port)) {
            return port;
        }
    }
    return -1;
}

void RtpTestReceiver::stop() {
    m_stop = true;
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
}

void RtpTestReceiver::run(int port, QString group, QString interfaceName, QString netns) {
    std::unique_ptr<ScopedNetns> scope;
    QString error;
    int rtp = -1;
    int rtcp = -1;
    bool ok = true;
    if (!netns.isEmpty()) {
        scope = std::make_unique<ScopedNetns>(netns);
        ok = scope->ok();
        error = ok ? QString() : QStringLiteral("cannot enter namespace %1").arg(netns);
    }
    if (ok) {
        rtp = bindUdp(port, &error);
        rtcp = rtp >= 0 ? bindUdp(port + 1, &error) : -1;
        ok = rtp >= 0 && rtcp >= 0;
    }
    if (ok && !group.isEmpty()) {
        ok = join(rtp, group, interfaceName, &error) && join(rtcp, group, interfaceName, &error);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error = error;
        m_ready = ok;
        m_failed = !ok;
    }
    m_condition.notify_all();
    std::vector<uint8_t> buffer(65536);
    while (ok && !m_stop) {
        pollfd fds[3] = {{rtp, POLLIN, 0}, {rtcp, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 3, 200) <= 0) {
            continue;
        }
        const int64_t arrival = nowUs();
        if (fds[0].revents & POLLIN) {
            const ssize_t length = ::recv(rtp, buffer.data(), buffer.size(), MSG_DONTWAIT);
            RtpPacketView view;
            if (length > 0 && RtpPacket::parse(buffer.data(), static_cast<int>(length), view)) {
                ReceivedRtp packet;
                packet.header = view.header;
                packet.payload = QByteArray(reinterpret_cast<const char*>(view.payload), view.payloadLength);
                packet.arrivalUs = arrival;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_packets.push_back(packet);
                m_lastArrivalUs = arrival;
            }
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t length = ::recv(rtcp, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (length > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_rtcp.emplace_back(reinterpret_cast<const char*>(buffer.data()), static_cast<int>(length));
            }
        }
        m_condition.notify_all();
    }
    if (rtp >= 0) {
        ::close(rtp);
    }
    if (rtcp >= 0) {
        ::close(rtcp);
    }
}

std::vector<ReceivedRtp> RtpTestReceiver::packets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

std::vector<QByteArray> RtpTestReceiver::rtcpPackets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rtcp;
}

bool RtpTestReceiver::hasRtcpType(uint8_t type) const {
    for (const QByteArray& d : rtcpPackets()) {
        // Walk the compound packet: each part has its length in 32-bit words minus one.
        int offset = 0;
        while (offset + 4 <= d.size()) {
            if (static_cast<uint8_t>(d[offset + 1]) == type) {
                return true;
            }
            const int words =
                (static_cast<uint8_t>(d[offset + 2]) << 8) | static_cast<uint8_t>(d[offset + 3]);
            offset += 4 * (words + 1);
        }
    }
    return false;
}

int RtpTestReceiver::count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_packets.size());
}

bool RtpTestReceiver::waitForPackets(int n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return static_cast<int>(m_packets.size()) >= n; });
}

bool RtpTestReceiver::waitForEnd(int quietMs, int timeoutMs) {
    return waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return !m_packets.empty() && nowUs() - m_lastArrivalUs >= static_cast<int64_t>(quietMs) * 1000;
        },
        timeoutMs);
}

}  // namespace qamtest
