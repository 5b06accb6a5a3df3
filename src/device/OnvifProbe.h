#pragma once
// WS-Discovery probe for ONVIF devices: a UDP socket joined to 239.255.255.250 on the adapter's
// address, one fixed Probe message, and the parsing of ProbeMatch answers. One search thread at a time.

#include <QByteArray>
#include <QString>

class OnvifProbe {
public:
    static constexpr int kPort = 3702;
    static constexpr int kMaxDatagram = 4096;
    // Hundreds of devices answer within a few milliseconds: room for all of their answers.
    static constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

    OnvifProbe();
    ~OnvifProbe();
    OnvifProbe(const OnvifProbe&) = delete;
    OnvifProbe& operator=(const OnvifProbe&) = delete;

    // The fixed Probe text (803 bytes, UTF-8); every probe carries the same MessageID.
    static QByteArray probeMessage();

    void setLocalAddress(const QString& address) { m_localAddress = address; }
    QString localAddress() const { return m_localAddress; }
    QString groupAddress() const { return m_groupAddress; }

    // Non-blocking UDP socket sending from the local address and joined to the group on it.
    // Returns the socket, or -1 (nothing open) when an address is missing or the socket fails.
    int open();
    bool isOpen() const { return m_socket >= 0; }
    // Sends the Probe to the group; the byte count sent, or -1.
    int sendProbe();
    // Waits for a datagram; 1 when one can be read, 0 on time-out, -1 on error.
    int waitReadable(int seconds, int microseconds);
    // One datagram into buffer; its length (or -1) and the sender's dotted address.
    int receive(char* buffer, int size, QString* sourceAddress);
    void close();

    // Endpoint address, scopes and transport addresses of a ProbeMatch; whatever was found before a
    // parse error. True when the text parsed to its end.
    static bool parseProbeMatch(const QByteArray& text, QString& address, QString& scopes, QString& xaddrs);
    // "00:11:22:aa:bb:cc" from a scope "onvif://www.onvif.org/macaddr/001122AABBCC"; empty when none.
    static QString macFromScopes(const QString& scopes);
    // The same from the last group of an endpoint address "urn:uuid:...-001122aabbcc".
    static QString macFromAddress(const QString& address);
    // The value of the last "onvif://www.onvif.org/name/..." scope, as it stands.
    static QString nameFromScopes(const QString& scopes);

private:
    int m_socket = -1;
    QString m_localAddress;
    QString m_groupAddress = QStringLiteral("239.255.255.250");
    unsigned char m_membership[8] = {};  // group and local address, kept to leave the group
};
