#include "DevsimOnvifResponder.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "DevsimOutput.h"

DevsimOnvifResponder::DevsimOnvifResponder(QList<std::shared_ptr<DevsimDevice>> devices, QObject* parent)
    : QObject(parent), m_devices(std::move(devices)) {}

// m_socket stays -1 until open() has run, so a responder that was never opened closes nothing.
DevsimOnvifResponder::~DevsimOnvifResponder() {
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

bool DevsimOnvifResponder::open(const QString& interfaceName, QString* error) {
    // Non-blocking, so the receive loop in readProbes() ends when the queue is empty instead of
    // stalling the main thread.
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // Zero-initialised, so the bound address is INADDR_ANY and datagrams sent to the multicast
    // group reach this socket.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3702);
    // The one check covers both a failed socket() and a failed bind.
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error =
            QStringLiteral("WS-Discovery port 3702: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ip_mreqn membership{};
    inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
    // An unknown interface name gives index 0, which leaves the choice of interface to the kernel.
    membership.imr_ifindex = static_cast<int>(if_nametoindex(interfaceName.toLocal8Bit().constData()));
    if (setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        *error = QStringLiteral("join 239.255.255.250 on %1: %2")
                     .arg(interfaceName, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Parented to the responder, so it is deleted along with it.
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DevsimOnvifResponder::readProbes);
    return true;
}

void DevsimOnvifResponder::readProbes() {
    // At least as large as the largest UDP payload, so no probe is cut short.
    char buffer[65536];
    while (true) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t length =
            ::recvfrom(m_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // With the socket non-blocking, an empty queue ends the drain here, and so does any other
        // receive error.
        if (length < 0) {
            return;
        }
        char text[INET_ADDRSTRLEN] = {};
        // The sender's address goes to answer() as dotted text, and answer() turns it back into
        // the reply's destination.
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        answer(QByteArray(buffer, static_cast<int>(length)), QByteArray(text), ntohs(from.sin_port));
    }
}

// A Deep fault returns an XML document of 4000 nested elements with no envelope or match in it.
QByteArray DevsimOnvifResponder::probeMatch(const DevsimDevice& d, const QString& relatesTo) {
    using Fault = DevsimDevice::ProbeFault;
    if (d.probeFault == Fault::Deep) {
        // Thousands of nested elements and no answer in them.
        return "<?xml version=\"1.0\"?>" + QByteArray("<a>").repeated(4000) +
               QByteArray("</a>").repeated(4000);
    }
    // NoMac and AddressMac drop the macaddr scope. Otherwise the scope holds the uppercase compact
    // MAC, and its leading space separates it from the name scope.
    const QString macScope =
        d.probeFault == Fault::NoMac || d.probeFault == Fault::AddressMac
            ? QString()
            : QStringLiteral(" onvif://www.onvif.org/macaddr/") + d.macCompact().toUpper();
    // AddressMac keeps the MAC in the endpoint address. NoMac replaces that tail with zeros as
    // well.
    const QString endpointTail = d.probeFault == Fault::NoMac ? QStringLiteral("00000000") : d.macCompact();
    // Percent-encoded so a name with spaces stays one entry in the space-separated Scopes list.
    // For example, "Speaker 1" becomes "Speaker%201".
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(d.name));
    QString xml =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"\n"
            "    xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"\n"
            "    xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"\n"
            "    xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">\n"
            "  <env:Header>\n"
            "    <wsa:MessageID>uuid:5e1f0000-0000-4000-8000-%1</wsa:MessageID>\n"
            "    <wsa:RelatesTo>%2</wsa:RelatesTo>\n"
            "    <wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>\n"
            "    <wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>\n"
            "  </env:Header>\n"
            "  <env:Body>\n"
            "    <d:ProbeMatches>\n"
            "      <d:ProbeMatch>\n"
            "        <wsa:EndpointReference>\n"
            "          <wsa:Address>urn:uuid:5e1f0000-0000-4000-8000-%3</wsa:Address>\n"
            "        </wsa:EndpointReference>\n"
            "        <d:Types>dn:NetworkVideoTransmitter</d:Types>\n"
            "        <d:Scopes>onvif://www.onvif.org/type/NetworkVideoTransmitter "
            "onvif://www.onvif.org/name/%4%5 onvif://www.onvif.org/hardware/%6</d:Scopes>\n"
            "        <d:XAddrs>http://%7/onvif/device_service</d:XAddrs>\n"
            "        <d:MetadataVersion>1</d:MetadataVersion>\n"
            "      </d:ProbeMatch>\n"
            "    </d:ProbeMatches>\n"
            "  </env:Body>\n"
            "</env:Envelope>\n")
            .arg(d.macCompact(), relatesTo.toHtmlEscaped(), endpointTail, name, macScope, d.type, d.homeIp);
    // RelatesTo was HTML-escaped above because it is copied from the probe into an XML element.
    QByteArray text = xml.toUtf8();
    if (d.probeFault == Fault::Broken) {
        text = text.left(text.indexOf("<d:XAddrs>") + 20) + "<<<&&& not xml";  // cut after the scopes
    } else if (d.probeFault == Fault::Huge) {
        // A very long text before anything useful: the MAC lies far beyond what a reader keeps.
        text.replace("<d:ProbeMatch>", "<d:ProbeMatch><d:Junk>" + QByteArray(60000, 'x') + "</d:Junk>");
    }
    return text;
}

// Messages that contain "ProbeMatch" are ignored, so matches seen on the group are never answered
// as if they were probes.
void DevsimOnvifResponder::answer(const QByteArray& probe, const QByteArray& fromAddress, quint16 fromPort) {
    if (!probe.contains("Probe") || probe.contains("ProbeMatch")) {
        return;
    }
    // Takes the text of the first MessageID element; for "<wsa:MessageID>uuid:1</wsa:MessageID>"
    // it captures "uuid:1". With no MessageID the reply's RelatesTo is empty.
    const QRegularExpression messageId(QStringLiteral("MessageID[^>]*>([^<]*)<"));
    const QString relatesTo = messageId.match(QString::fromUtf8(probe)).captured(1);
    int answered = 0;
    for (const auto& device : m_devices) {
        if (!device->answersProbe()) {
            continue;
        }
        // Sent from the device's own address, which is how the manager learns it.
        const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, device->homeIp.toLatin1().constData(), &local.sin_addr);
        // Port 0 means an ephemeral port. Binding fails when homeIp is not a local address; that
        // device is then logged, skipped and not counted.
        if (::bind(sender, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            DevsimOutput::error(
                QStringLiteral("%1: cannot send from %2 (%3); is the address on the interface? "
                               "See --assign-addresses")
                    .arg(device->macText(), device->homeIp, QString::fromLocal8Bit(std::strerror(errno))));
            ::close(sender);
            continue;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // The match goes unicast to the address and port the probe came from.
        to.sin_port = htons(fromPort);
        inet_pton(AF_INET, fromAddress.constData(), &to.sin_addr);
        const QByteArray match = probeMatch(*device, relatesTo);
        ::sendto(sender, match.constData(), static_cast<size_t>(match.size()), 0,
                 reinterpret_cast<sockaddr*>(&to), sizeof(to));
        ::close(sender);
        // Counts the devices a match was sent for; the result of sendto is not checked.
        ++answered;
    }
    // One event line per probe.
    DevsimOutput::event(QStringLiteral("probe from %1:%2: %3 answers")
                            .arg(QString::fromLatin1(fromAddress))
                            .arg(fromPort)
                            .arg(answered));
}
