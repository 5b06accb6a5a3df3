#include "SipDatagramGuard.h"

#include <arpa/inet.h>
#include <bctoolbox/port.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "SipDatagramSource.h"

namespace {

// One listening stack: its UDP port, its main loop and (once seen) its socket.
struct Listener {
    int port = 0;
    belle_sip_main_loop_t* loop = nullptr;
    int socket = -1;
};

std::mutex registryMutex;
std::vector<Listener> listeners;  // registryMutex

// The datagram being handled on this thread (SipDatagramSource).
thread_local char currentSourceAddress[INET6_ADDRSTRLEN] = {};
thread_local int currentSourcePort = 0;

void setCurrentSource(const sockaddr_storage& from) {
    currentSourceAddress[0] = '\0';
    currentSourcePort = 0;
    if (from.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(from);
        ::inet_ntop(AF_INET, &in.sin_addr, currentSourceAddress, sizeof(currentSourceAddress));
        currentSourcePort = ntohs(in.sin_port);
    } else if (from.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, currentSourceAddress, sizeof(currentSourceAddress));
        currentSourcePort = ntohs(in6.sin6_port);
    }
}

void clearCurrentSource(void*) {
    currentSourceAddress[0] = '\0';
    currentSourcePort = 0;
}

int localPortOf(int socket) {
    sockaddr_storage own{};
    socklen_t length = sizeof(own);
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &length) != 0) {
        return 0;
    }
    if (own.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(own).sin_port);
    }
    if (own.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(own).sin6_port);
    }
    return 0;
}

// The listener that owns socket, learnt from the socket's local port the first time (registryMutex).
Listener* listenerOf(int socket) {
    for (Listener& listener : listeners) {
        if (listener.socket == socket) {
            return &listener;
        }
    }
    const int port = localPortOf(socket);
    for (Listener& listener : listeners) {
        if (listener.port == port && port != 0) {
            listener.socket = socket;
            return &listener;
        }
    }
    return nullptr;
}

}  // namespace

namespace SipDatagramSource {

QString currentAddress() {
    return QString::fromLatin1(currentSourceAddress);
}

int currentPort() {
    return currentSourcePort;
}

}  // namespace SipDatagramSource

namespace SipDatagramGuard {

void attach(belle_sip_main_loop_t* loop, int port) {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (Listener& listener : listeners) {
        if (listener.port == port) {
            listener = Listener{port, loop, -1};
            return;
        }
    }
    listeners.push_back(Listener{port, loop, -1});
}

void detach(int port) {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (auto it = listeners.begin(); it != listeners.end(); ++it) {
        if (it->port == port) {
            listeners.erase(it);
            return;
        }
    }
}

}  // namespace SipDatagramGuard

// belle-sip's UDP channels read every datagram of the listening socket through this bctoolbox
// function; defined here, it takes the library's place in this program (the stack's call goes through
// the dynamic linker, which finds the program's definition first).
extern "C" ssize_t bctbx_recvfrom(bctbx_socket_t socket, void* buffer, size_t length, int flags,
                                  struct sockaddr* address, socklen_t* addressLength) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t received =
        ::recvfrom(socket, buffer, length, flags, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) {
        return received;
    }
    if (address && addressLength) {
        const socklen_t copied = std::min(*addressLength, fromLength);
        std::memcpy(address, &from, copied);
        *addressLength = fromLength;
    }
    setCurrentSource(from);
    std::lock_guard<std::mutex> lock(registryMutex);
    if (Listener* listener = listenerOf(socket)) {
        // The stack hands the datagram to its listeners before it returns to its loop: the value is
        // cleared by the loop's next turn.
        belle_sip_main_loop_do_later(listener->loop, clearCurrentSource, nullptr);
    }
    return received;
}
