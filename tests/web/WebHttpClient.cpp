#include "WebHttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QJsonDocument>

#include "TestSupport.h"

QByteArray HttpReply::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

QList<QByteArray> HttpReply::headerValues(const QByteArray& name) const {
    QList<QByteArray> values;
    for (const auto& [key, value] : headers) {
        if (key == name) {
            values << value;
        }
    }
    return values;
}

QJsonObject HttpReply::json() const {
    return QJsonDocument::fromJson(body).object();
}

QJsonArray HttpReply::jsonArray() const {
    return QJsonDocument::fromJson(body).array();
}

WebHttpClient::WebHttpClient(QString netns, quint16 port) : m_netns(std::move(netns)), m_port(port) {}

QByteArray WebHttpClient::origin() const {
    return "http://127.0.0.1:" + QByteArray::number(m_port);
}

int WebHttpClient::connectSocket(int receiveBuffer) const {
    qamtest::ScopedNetns inside(m_netns);
    if (!inside.ok()) {
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

qsizetype WebHttpClient::sendWithoutWaiting(int socket, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        sent += n;
    }
    return sent;
}

QByteArray WebHttpClient::readAll(int socket, int timeoutMs) {
    QByteArray bytes;
    pollfd poller{socket, POLLIN, 0};
    while (::poll(&poller, 1, timeoutMs) > 0) {
        char buffer[65536];
        const ssize_t n = ::read(socket, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, n);
    }
    return bytes;
}

HttpReply WebHttpClient::parse(const QByteArray& bytes) {
    HttpReply reply;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (!bytes.startsWith("HTTP/1.") || end < 0) {
        return reply;
    }
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    reply.status = lines.first().mid(9, 3).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            reply.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        }
    }
    reply.body = bytes.mid(end + 4);
    const QByteArray length = reply.header("content-length");
    if (!length.isEmpty()) {
        reply.body.truncate(length.toLongLong());
    }
    return reply;
}

HttpReply WebHttpClient::raw(const QByteArray& bytes, int timeoutMs) const {
    const int fd = connectSocket();
    if (fd < 0) {
        return {};
    }
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += n;
    }
    const HttpReply reply = parse(readAll(fd, timeoutMs));
    ::close(fd);
    return reply;
}

HttpReply WebHttpClient::request(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                                 const QList<QPair<QByteArray, QByteArray>>& headers) const {
    QByteArray text = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) +
                      "\r\nConnection: close\r\n";
    bool hasType = false;
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
        hasType = hasType || name.toLower() == "content-type";
    }
    if (sendOrigin && method != "GET") {
        text += "Origin: " + origin() + "\r\n";
    }
    if (!cookie.isEmpty()) {
        text += "Cookie: " + cookie + "\r\n";
    }
    if (!body.isEmpty() || method == "POST" || method == "PUT") {
        text += (hasType ? QByteArray() : QByteArray("Content-Type: application/json\r\n")) +
                "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return raw(text + "\r\n" + body, 15000);
}

int WebHttpClient::openWebSocket(const QByteArray& origin, const QByteArray& cookie, HttpReply* reply,
                                 const QByteArray& path) const {
    const int fd = connectSocket();
    QByteArray text = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!origin.isEmpty()) {
        text += "Origin: " + origin + "\r\n";
    }
    if (!cookie.isEmpty()) {
        text += "Cookie: " + cookie + "\r\n";
    }
    text += "\r\n";
    if (fd < 0 ||
        ::send(fd, text.constData(), static_cast<size_t>(text.size()), MSG_NOSIGNAL) != text.size()) {
        return -1;
    }
    // The answer's header alone: a 101 is followed by frames, a refusal by its body.
    QByteArray head;
    pollfd poller{fd, POLLIN, 0};
    while (!head.contains("\r\n\r\n") && ::poll(&poller, 1, 5000) > 0) {
        char c = 0;
        if (::read(fd, &c, 1) != 1) {
            break;
        }
        head.append(c);
    }
    *reply = parse(head);
    if (reply->status != 101) {
        reply->body = readAll(fd, 2000);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WebHttpClient::sendWebSocketMessage(int socket, const QByteArray& payload, bool binary) {
    QByteArray frame;
    frame.append(static_cast<char>(0x80 | (binary ? 0x2 : 0x1)));
    if (payload.size() < 126) {
        frame.append(static_cast<char>(0x80 | payload.size()));
    } else if (payload.size() < 65536) {
        frame.append(static_cast<char>(0x80 | 126));
        frame.append(static_cast<char>(payload.size() >> 8));
        frame.append(static_cast<char>(payload.size() & 0xff));
    } else {
        frame.append(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.append(static_cast<char>((static_cast<quint64>(payload.size()) >> shift) & 0xff));
        }
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i) {
        frame.append(static_cast<char>(payload[i] ^ mask[i % 4]));
    }
    return ::send(socket, frame.constData(), static_cast<size_t>(frame.size()), MSG_NOSIGNAL) == frame.size();
}

QByteArray WebHttpClient::readWebSocketMessage(int socket, int timeoutMs, int* closeCode) {
    auto readExactly = [socket, timeoutMs](qsizetype count) {
        QByteArray bytes;
        pollfd poller{socket, POLLIN, 0};
        while (bytes.size() < count && ::poll(&poller, 1, timeoutMs) > 0) {
            char buffer[4096];
            const ssize_t n =
                ::read(socket, buffer, static_cast<size_t>(std::min<qsizetype>(count - bytes.size(), 4096)));
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, n);
        }
        return bytes;
    };
    for (;;) {
        const QByteArray head = readExactly(2);
        if (head.size() < 2) {
            return {};
        }
        quint64 length = static_cast<quint8>(head[1]) & 0x7f;
        if (length == 126 || length == 127) {
            const QByteArray extended = readExactly(length == 126 ? 2 : 8);
            length = 0;
            for (const char byte : extended) {
                length = (length << 8) | static_cast<quint8>(byte);
            }
        }
        const QByteArray payload = readExactly(static_cast<qsizetype>(length));
        const int opcode = static_cast<quint8>(head[0]) & 0x0f;
        if (opcode == 1) {
            return payload;
        }
        if (opcode == 8) {
            if (closeCode && payload.size() >= 2) {
                *closeCode = (static_cast<quint8>(payload[0]) << 8) | static_cast<quint8>(payload[1]);
            }
            return "close:" + payload.mid(2);
        }
        // pings and others: keep reading
    }
}
