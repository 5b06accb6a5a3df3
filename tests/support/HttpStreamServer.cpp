#include "HttpStreamServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace qamtest {

namespace {

void put32(QByteArray& out, uint32_t value) {
    out.append(reinterpret_cast<const char*>(&value), 4);
}

void put16(QByteArray& out, uint16_t value) {
    out.append(reinterpret_cast<const char*>(&value), 2);
}

}  // namespace

StreamContent wavToneStream(int frequency, double amplitude) {
    constexpr int kRate = 16000;
    StreamContent content;
    content.contentType = "audio/wav";
    QByteArray& header = content.header;
    header.append("RIFF");
    put32(header, 0xFFFFFFFFu);  // a stream: no real length
    header.append("WAVEfmt ");
    put32(header, 16);
    put16(header, 1);
    put16(header, 1);
    put32(header, kRate);
    put32(header, kRate * 2);
    put16(header, 2);
    put16(header, 16);
    header.append("data");
    put32(header, 0xFFFFFFFFu);
    for (int i = 0; i < kRate; ++i) {
        const double value = amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency * i / kRate);
        put16(content.loop, static_cast<uint16_t>(static_cast<int16_t>(std::lround(value))));
    }
    content.bytesPerSecond = kRate * 2;
    return content;
}

StreamContent mp3FileStream(const QByteArray& mp3, double durationSeconds) {
    StreamContent content;
    content.loop = mp3;
    content.bytesPerSecond = durationSeconds > 0 ? static_cast<int>(mp3.size() / durationSeconds) : 0;
    return content;
}

HttpStreamServer::~HttpStreamServer() {
    kill();
}

void HttpStreamServer::setContent(const StreamContent& content) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_content = content;
}

QString HttpStreamServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

bool HttpStreamServer::start(int port) {
    kill();
    m_killed.store(false);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        m_error = QStringLiteral("listen on %1: %2").arg(port).arg(std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_listenFd = fd;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    m_acceptThread = std::thread(&HttpStreamServer::acceptLoop, this, fd);
    return true;
}

void HttpStreamServer::kill() {
    m_killed.store(true);
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_connectionFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_connectionThreads);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
}

bool HttpStreamServer::sleepMs(int ms) {
    if (ms > 0) {
        pollfd wake{m_wakeFd, POLLIN, 0};
        ::poll(&wake, 1, ms);
    }
    return !m_killed.load();
}

void HttpStreamServer::acceptLoop(int listenFd) {
    while (!m_killed.load()) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, 1000) <= 0 || !(fds[0].revents & POLLIN)) {
            continue;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++m_connections;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connectionFds.push_back(fd);
        m_connectionThreads.emplace_back(&HttpStreamServer::serve, this, fd, m_content);
    }
}

bool HttpStreamServer::sendAll(int fd, const char* data, int64_t size) {
    while (size > 0 && !m_killed.load()) {
        pollfd out[2] = {{fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(out, 2, 200) <= 0 || !(out[0].revents & POLLOUT)) {
            if (out[0].revents & (POLLERR | POLLHUP)) {
                return false;
            }
            continue;
        }
        const ssize_t sent = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return false;
        }
        data += sent;
        size -= sent;
    }
    return size == 0;
}

void HttpStreamServer::serve(int fd, StreamContent content) {
    // The request: up to the blank line.
    QByteArray request;
    while (!m_killed.load() && !request.contains("\r\n\r\n") && request.size() < 16384) {
        pollfd in[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(in, 2, 200) <= 0 || !(in[0].revents & POLLIN)) {
            continue;
        }
        char buffer[2048];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            break;
        }
        request.append(buffer, static_cast<int>(got));
    }
    bool ok = request.contains("\r\n\r\n");
    if (ok && content.neverAnswer) {
        while (sleepMs(200)) {
        }
        ok = false;
    }
    const int64_t rate = content.bytesPerSecond;
    // Bytes of the loop to send before closing; -1: no end.
    const int64_t limit = content.closeAfterSeconds >= 0 && rate > 0
                              ? static_cast<int64_t>(content.closeAfterSeconds * rate)
                              : (content.closeAfterSeconds >= 0 ? 0 : -1);
    if (ok) {
        QByteArray head = "HTTP/1.0 " + QByteArray::number(content.status) +
                          (content.status == 200 ? " OK" : " Error") +
                          "\r\nContent-Type: " + content.contentType +
                          "\r\nCache-Control: no-cache\r\nConnection: close\r\n";
        if (content.declareLength && limit >= 0) {
            head += "Content-Length: " + QByteArray::number(content.header.size() + limit) + "\r\n";
        }
        head += "\r\n";
        ok = sendAll(fd, head.constData(), head.size()) &&
             sendAll(fd, content.header.constData(), content.header.size());
    }
    // The loop, paced: burst first, then in 20 ms slices.
    const auto started = std::chrono::steady_clock::now();
    int64_t sent = 0;
    int64_t position = 0;
    while (ok && !content.loop.isEmpty()) {
        const double seconds = rate > 0 ? double(sent) / rate : 0.0;
        if (limit >= 0 && sent >= limit) {
            break;
        }
        if (content.stallAfterSeconds >= 0 && seconds >= content.stallAfterSeconds) {
            while (sleepMs(200)) {
            }
            break;
        }
        if (rate > 0) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const double due = elapsed + content.burstSeconds;
            if (seconds >= due) {
                if (!sleepMs(static_cast<int>(std::ceil((seconds - due) * 1000.0)) + 1)) {
                    break;
                }
                continue;
            }
        }
        const int64_t slice = rate > 0 ? std::max<int64_t>(rate / 50, 1) : 4096;
        int64_t length = std::min<int64_t>(slice, content.loop.size() - position);
        if (limit >= 0) {
            length = std::min(length, limit - sent);
        }
        if (!sendAll(fd, content.loop.constData() + position, length)) {
            break;
        }
        sent += length;
        position = (position + length) % content.loop.size();
    }
    if (ok && content.loop.isEmpty()) {
        sleepMs(50);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connectionFds.erase(std::remove(m_connectionFds.begin(), m_connectionFds.end(), fd),
                              m_connectionFds.end());
    }
    ::close(fd);
    ++m_closed;
}

}  // namespace qamtest
