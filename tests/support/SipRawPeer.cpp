#include "SipRawPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <memory>

#include "TestSupport.h"

namespace qamtest {

namespace {

sockaddr_in endpoint(const QString& address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address.toLatin1().constData(), &result.sin_addr);
    return result;
}

}  // namespace

SipRawPeer::SipRawPeer(const QString& address, int port, const QString& netns) {
    std::unique_ptr<ScopedNetns> scope;
    if (!netns.isEmpty()) {
        scope = std::make_unique<ScopedNetns>(netns);
        if (!scope->ok()) {
            return;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in own = endpoint(address, port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof(own)) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    m_port = ntohs(bound.sin_port);
    m_socket = fd;
}

SipRawPeer::~SipRawPeer() {
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

bool SipRawPeer::send(const QByteArray& datagram, const QString& toAddress, int toPort) {
    const sockaddr_in to = endpoint(toAddress, toPort);
    return ::sendto(m_socket, datagram.constData(), size_t(datagram.size()), 0,
                    reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == datagram.size();
}

QByteArray SipRawPeer::receive(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int left = timeoutMs - int(clock.elapsed());
        pollfd entry{m_socket, POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, left) <= 0) {
            return QByteArray();
        }
        QByteArray buffer(65536, Qt::Uninitialized);
        const ssize_t size = ::recv(m_socket, buffer.data(), size_t(buffer.size()), 0);
        if (size <= 0) {
            continue;
        }
        buffer.truncate(int(size));
        if (!buffer.trimmed().isEmpty()) {
            return buffer;
        }
    }
}

std::vector<QByteArray> SipRawPeer::receiveUntilQuiet(int quietMs) {
    std::vector<QByteArray> all;
    for (QByteArray next = receive(quietMs); !next.isEmpty(); next = receive(quietMs)) {
        all.push_back(next);
    }
    return all;
}

int SipRawPeer::statusOf(const QByteArray& message) {
    if (!message.startsWith("SIP/2.0 ")) {
        return 0;
    }
    return message.mid(8, 3).toInt();
}

QByteArray SipRawPeer::header(const QByteArray& message, const QByteArray& name, const QByteArray& compact) {
    const int end = message.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = message.left(end < 0 ? message.size() : end).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray field = line.left(colon).trimmed().toLower();
        if (field == name.toLower() || (!compact.isEmpty() && field == compact.toLower())) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return QByteArray();
}

}  // namespace qamtest
