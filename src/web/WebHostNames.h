#pragma once
// The names a client may use for this service in its Host header: the listening address, localhost,
// the machine's name and addresses (read again at most every 10 s when a name is not found), and the
// names the service was given. A page that reached the service under another name (DNS rebinding)
// is answered 421. The server's I/O thread only.

#include <QString>
#include <QStringList>
#include <chrono>
#include <set>
#include <string>

class WebHostNames {
public:
    explicit WebHostNames(const QStringList& extraNames);

    // True when host ("name", "name:port", "[v6]:port") names this service; an empty host (HTTP/1.0)
    // passes, since it cannot carry another site's name.
    bool allows(const std::string& host, std::chrono::steady_clock::time_point now);

    // The name of a Host header without its port and brackets, lower case, IP addresses in their
    // usual form; empty when it is not a name or an address.
    static std::string hostPart(const std::string& host);

private:
    void refresh(std::chrono::steady_clock::time_point now);

    std::set<std::string> m_given;    // localhost, the listening address, the configured names
    std::set<std::string> m_machine;  // the machine's names and addresses as last read
    std::chrono::steady_clock::time_point m_readAt;
    bool m_read = false;
};
