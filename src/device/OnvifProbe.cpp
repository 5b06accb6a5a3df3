#include "device/OnvifProbe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QStringList>
#include <QXmlStreamReader>
#include <cerrno>
#include <cstring>

#include "core/RDLog.h"

namespace {

const QString kMacScope = QStringLiteral("onvif://www.onvif.org/macaddr/");
const QString kNameScope = QStringLiteral("onvif://www.onvif.org/name/");

// Six two-character groups joined by ':' from 12 characters that are digits or letters.
QString groupMac(const QString& candidate) {
    const QString lower = candidate.toLower();
    if (lower.size() != 12) {
        return QString();
    }
    for (const QChar c : lower) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
            return QString();
        }
    }
    QStringList groups;
    for (int i = 0; i < 12; i += 2) {
        groups << lower.mid(i, 2);
    }
    return groups.join(':');
}

}  // namespace

OnvifProbe::OnvifProbe() = default;

OnvifProbe::~OnvifProbe() {
    close();
}

QByteArray OnvifProbe::probeMessage() {
    return QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
        "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">"
        "<env:Header>"
        "<a:MessageID>uuid:fc0bad56-5f5a-47f3-8ae2-c94a4e907d70</a:MessageID>"
        "<a:To env:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
        "<a:Action env:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
        "</env:Header>"
        "<env:Body>"
        "<d:Probe xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
        "<d:Types>dn:NetworkVideoTransmitter</d:Types>"
        "<d:Scopes/>"
        "</d:Probe>"
        "</env:Body>"
        "</env:Envelope>");
}

int OnvifProbe::open() {
    close();
    in_addr local{}, group{};
    if (m_localAddress.isEmpty() || m_groupAddress.isEmpty() ||
        inet_pton(AF_INET, m_localAddress.toLatin1().constData(), &local) != 1 ||
        inet_pton(AF_INET, m_groupAddress.toLatin1().constData(), &group) != 1) {
        return -1;
    }
    m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (m_socket < 0) {
        RDLOG("probe socket on %s: %s\n", qPrintable(m_localAddress), std::strerror(errno));
        return -1;
    }
    setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local));
    ip_mreq membership{};
    membership.imr_multiaddr = group;
    membership.imr_interface = local;
    if (setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        RDLOG("probe join %s on %s: %s\n", qPrintable(m_groupAddress), qPrintable(m_localAddress),
              std::strerror(errno));
    }
    static_assert(sizeof(membership) == sizeof(m_membership));
    std::memcpy(m_membership, &membership, sizeof(membership));
    fcntl(m_socket, F_SETFL, fcntl(m_socket, F_GETFL) | O_NONBLOCK);
    // Beyond the system's default limit when allowed (the capture's privileges), else up to that limit.
    const int bytes = kReceiveBufferBytes;
    if (setsockopt(m_socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0) {
        setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
    return m_socket;
}

int OnvifProbe::sendProbe() {
    if (!isOpen()) {
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    inet_pton(AF_INET, m_groupAddress.toLatin1().constData(), &to.sin_addr);
    const QByteArray message = probeMessage();
    return static_cast<int>(::sendto(m_socket, message.constData(), message.size(), 0,
                                     reinterpret_cast<sockaddr*>(&to), sizeof(to)));
}

int OnvifProbe::waitReadable(int seconds, int microseconds) {
    if (!isOpen()) {
        return -1;
    }
    pollfd entry{m_socket, POLLIN, 0};
    const int timeoutMs = seconds * 1000 + (microseconds + 999) / 1000;
    return ::poll(&entry, 1, timeoutMs);
}

int OnvifProbe::receive(char* buffer, int size, QString* sourceAddress) {
    if (!isOpen() || !buffer || size <= 0) {
        return -1;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t received = ::recvfrom(m_socket, buffer, static_cast<size_t>(size), 0,
                                        reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received >= 0 && sourceAddress) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        *sourceAddress = QString::fromLatin1(text);
    }
    return static_cast<int>(received);
}

void OnvifProbe::close() {
    if (!isOpen()) {
        return;
    }
    setsockopt(m_socket, IPPROTO_IP, IP_DROP_MEMBERSHIP, m_membership, sizeof(ip_mreq));
    ::close(m_socket);
    m_socket = -1;
}

bool OnvifProbe::parseProbeMatch(const QByteArray& text, QString& address, QString& scopes, QString& xaddrs) {
    QXmlStreamReader reader(text);
    QString element;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                element = reader.name().toString();
                break;
            case QXmlStreamReader::Characters:
                // Indentation between elements is no value (end tags keep the element remembered).
                if (reader.isWhitespace()) {
                    break;
                }
                if (element == QLatin1String("Address")) {
                    address = reader.text().toString();
                } else if (element == QLatin1String("Scopes")) {
                    scopes = reader.text().toString();
                } else if (element == QLatin1String("XAddrs")) {
                    xaddrs = reader.text().toString();
                }
                break;
            default:
                break;
        }
    }
    return !reader.hasError();
}

QString OnvifProbe::macFromScopes(const QString& scopes) {
    const QStringList items = scopes.split(' ');
    for (const QString& item : items) {
        if (!item.startsWith(kMacScope, Qt::CaseInsensitive)) {
            continue;
        }
        QString candidate = item.mid(kMacScope.size());
        while (candidate.size() > 12 && candidate.startsWith('/')) {
            candidate.remove(0, 1);
        }
        return groupMac(candidate);
    }
    return QString();
}

QString OnvifProbe::macFromAddress(const QString& address) {
    const int dash = address.lastIndexOf('-');
    if (dash < 0 || address.size() - dash - 1 != 12) {
        return QString();
    }
    QString kept;
    for (const QChar c : address.mid(dash + 1).toLower()) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
            kept += c;
        }
    }
    return groupMac(kept);
}

QString OnvifProbe::nameFromScopes(const QString& scopes) {
    QString name;
    for (const QString& item : scopes.split(' ')) {
        if (item.startsWith(kNameScope, Qt::CaseInsensitive)) {
            name = item.mid(kNameScope.size());
        }
    }
    return name;
}
