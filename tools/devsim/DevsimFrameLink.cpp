/*
 * Sends and receives raw ARP-typed Ethernet frames on one interface. open binds a non-blocking
 * packet socket to the interface and puts it in promiscuous mode. It then sets up a notifier that
 * calls readAll whenever data waits; readAll drains the socket and emits each frame another host
 * sent. send writes one prepared frame, retrying briefly while the kernel queue is full, and needs
 * open to have succeeded first.
 */
#include "DevsimFrameLink.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

DevsimFrameLink::DevsimFrameLink(QObject* parent) : QObject(parent) {}

DevsimFrameLink::~DevsimFrameLink() {
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

bool DevsimFrameLink::open(const QString& interfaceName, QString* error) {
    // if_nametoindex yields 0 for an unknown name, which is the failure test below.
    m_ifindex = static_cast<int>(if_nametoindex(interfaceName.toLocal8Bit().constData()));
    if (m_ifindex == 0) {
        *error = QStringLiteral("no interface %1").arg(interfaceName);
        return false;
    }
    m_socket = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (m_socket < 0) {
        *error = QStringLiteral("packet socket: %1 (run as root or grant CAP_NET_RAW)")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ARP);
    address.sll_ifindex = m_ifindex;
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error =
            QStringLiteral("bind to %1: %2").arg(interfaceName, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Promiscuous mode lets frames addressed to the simulated MACs reach the socket. This call and
    // the buffer settings ignore their results, so open still succeeds if the kernel refuses them.
    packet_mreq promiscuous{};
    promiscuous.mr_ifindex = m_ifindex;
    promiscuous.mr_type = PACKET_MR_PROMISC;
    setsockopt(m_socket, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous, sizeof(promiscuous));
    const int bufferBytes = 4 * 1024 * 1024;
    setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
    setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof(bufferBytes));
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DevsimFrameLink::readAll);
    return true;
}

bool DevsimFrameLink::send(const QByteArray& frame) {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = m_ifindex;
    to.sll_halen = 6;
    // The destination address is taken from the frame's own first six bytes.
    std::memcpy(to.sll_addr, frame.constData(), 6);
    // Up to 100 tries 1 ms apart, so a full queue can hold the main thread for about 100 ms before
    // send gives up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::sendto(m_socket, frame.constData(), static_cast<size_t>(frame.size()), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof(to)) >= 0) {
            return true;
        }
        if (errno != EAGAIN && errno != ENOBUFS) {
            return false;
        }
        ::usleep(1000);  // the socket is non-blocking for reading; wait out a full send queue
    }
    return false;
}

void DevsimFrameLink::readAll() {
    char buffer[65536];
    while (true) {
        sockaddr_ll from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t length =
            ::recvfrom(m_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Any error ends the drain, not only EAGAIN.
        if (length < 0) {
            return;  // EAGAIN: all read
        }
        // Frames this socket itself sent come back with this packet type and are skipped.
        if (from.sll_pkttype == PACKET_OUTGOING) {
            continue;
        }
        emit frameReceived(QByteArray(buffer, static_cast<int>(length)));
    }
}
