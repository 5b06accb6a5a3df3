#pragma once
// A SIP peer played by the test on a plain UDP socket: it sends datagrams exactly as written (broken
// ones too) from an address of its choice and reads what comes back. Main test thread only.

#include <QByteArray>
#include <QString>
#include <vector>

namespace qamtest {

class SipRawPeer {
public:
    // A socket bound to address:port (port 0: any), created in network namespace netns when given.
    SipRawPeer(const QString& address, int port, const QString& netns = QString());
    ~SipRawPeer();
    SipRawPeer(const SipRawPeer&) = delete;
    SipRawPeer& operator=(const SipRawPeer&) = delete;
    bool ok() const { return m_socket >= 0; }
    int port() const { return m_port; }

    bool send(const QByteArray& datagram, const QString& toAddress, int toPort);
    // The next datagram that arrives within timeoutMs; empty on time-out. CRLF keep-alives are skipped.
    QByteArray receive(int timeoutMs);
    // Every datagram that arrives until none has for quietMs.
    std::vector<QByteArray> receiveUntilQuiet(int quietMs);

    // The status code of a response (0 for anything else).
    static int statusOf(const QByteArray& message);
    // The value of the first header called name (or its compact form), without surrounding blanks.
    static QByteArray header(const QByteArray& message, const QByteArray& name,
                             const QByteArray& compact = QByteArray());

private:
    int m_socket = -1;
    int m_port = 0;
};

}  // namespace qamtest
