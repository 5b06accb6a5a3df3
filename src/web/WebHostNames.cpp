#include "web/WebHostNames.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>
#include <climits>

namespace {

constexpr std::chrono::seconds kRereadAfter{10};

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    return text;
}

// The usual text of an IPv4 or IPv6 address, or empty text when it is none.
std::string addressText(const std::string& text) {
    unsigned char bytes[sizeof(in6_addr)];
    char out[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        return inet_ntop(AF_INET, bytes, out, sizeof out) ? out : "";
    }
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        return inet_ntop(AF_INET6, bytes, out, sizeof out) ? out : "";
    }
    return {};
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

WebHostNames::WebHostNames(const QStringList& extraNames) {
    for (const char* name : {"localhost", "127.0.0.1", "::1"}) {
        m_given.insert(name);
    }
    for (const QString& name : extraNames) {
        const std::string part = hostPart(name.toStdString());
        if (!part.empty() && part != "0.0.0.0" && part != "::") {
            m_given.insert(part);
        }
    }
}

std::string WebHostNames::hostPart(const std::string& host) {
    std::string name;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos ||
            (close + 1 < host.size() && host[close + 1] != ':')) {
            return {};
        }
        return addressText(host.substr(1, close - 1));
    }
    const size_t colon = host.find(':');
    if (colon != std::string::npos && host.find(':', colon + 1) != std::string::npos) {
        return addressText(host);  // a bare IPv6 address (as given on the command line)
    }
    name = lowerCase(host.substr(0, colon));
    if (!name.empty() && name.back() == '.') {
        name.pop_back();  // "localhost." is localhost
    }
    const std::string address = addressText(name);
    if (!address.empty()) {
        return address;
    }
    for (const char c : name) {
        if (!isNameCharacter(c)) {
            return {};
        }
    }
    return name;
}

bool WebHostNames::allows(const std::string& host, std::chrono::steady_clock::time_point now) {
    if (host.empty()) {
        return true;
    }
    const std::string name = hostPart(host);
    if (name.empty()) {
        return false;
    }
    if (m_given.count(name) || (m_read && m_machine.count(name))) {
        return true;
    }
    if (!m_read || now - m_readAt >= kRereadAfter) {
        refresh(now);  // an address may have come since (DHCP, a new interface)
        return m_machine.count(name) > 0;
    }
    return false;
}

void WebHostNames::refresh(std::chrono::steady_clock::time_point now) {
    m_read = true;
    m_readAt = now;
    m_machine.clear();
    char hostName[HOST_NAME_MAX + 1] = {};
    if (gethostname(hostName, sizeof hostName - 1) == 0 && hostName[0] != '\0') {
        const std::string name = hostPart(hostName);
        if (!name.empty()) {
            m_machine.insert(name);
            if (name.find('.') == std::string::npos) {
                m_machine.insert(name + ".local");  // the name multicast DNS gives it
            } else {
                m_machine.insert(name.substr(0, name.find('.')));
            }
        }
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return;
    }
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                      sizeof text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                      sizeof text);
        }
        if (text[0] != '\0') {
            m_machine.insert(text);
        }
    }
    freeifaddrs(list);
}
