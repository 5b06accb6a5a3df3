#include "sip/SipDatagramGuard.h"

#include <arpa/inet.h>
#include <bctoolbox/port.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "core/RDThread.h"
#include "sip/SipDatagramCheck.h"
#include "sip/SipDatagramSource.h"
#include "sip/SipInterposition.h"
#include "sip/SipLibraryLog.h"

namespace {

constexpr int kReceiveBufferBytes = 1 << 20;        // rides out bursts while the SIP thread is busy
constexpr int64_t kPeerMemoryMs = 2 * 3600 * 1000;  // a flow we sent a request to keeps its budget this long
constexpr int64_t kFlowMs = 80 * 1000;              // idle channel close plus the longest transaction
constexpr size_t kMaxPeers = 64;
constexpr char kKeepAlive[] = "\r\n\r\n";

// An IPv4 address and port in host order, and when it was last seen.
struct Flow {
    uint32_t address = 0;
    uint16_t port = 0;
    int64_t lastMs = 0;
};

// One guarded stack: its UDP port, main loop and socket, whom it works with, and its budgets.
struct Listener {
    int port = 0;
    belle_sip_main_loop_t* loop = nullptr;
    int socket = -1;
    bool tuned = false;
    unsigned long keepAliveTimer = 0;
    QSet<uint32_t> trusted;           // from the user agent: registrars, proxies, allowed hosts
    std::vector<Flow> peers;          // flows our requests went to
    std::vector<Flow> registrars;     // flows our REGISTERs went to, until unregistered
    std::vector<Flow> strangerFlows;  // flows of other hosts that the stack keeps state for
    std::vector<Flow> trustedFlows;   // other flows of trusted hosts that the stack keeps state for
    SipFloodLimiter limiter;
};

std::mutex registryMutex;
std::list<Listener> listeners;  // registryMutex

// The datagram being handled on this thread (SipDatagramSource).
thread_local char currentSourceAddress[INET_ADDRSTRLEN] = {};
thread_local int currentSourcePort = 0;

void clearCurrentSource(void*) {
    currentSourceAddress[0] = '\0';
    currentSourcePort = 0;
}

Flow flowOf(const sockaddr_in& address, int64_t nowMs) {
    return Flow{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port), nowMs};
}

sockaddr_in endpointOf(const Flow& flow) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(flow.address);
    address.sin_port = htons(flow.port);
    return address;
}

QByteArray describe(const Flow& flow) {
    char text[INET_ADDRSTRLEN] = {};
    const sockaddr_in address = endpointOf(flow);
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return QByteArray(text) + ':' + QByteArray::number(flow.port);
}

int localPortOf(int socket) {
    sockaddr_in own{};
    socklen_t length = sizeof(own);
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &length) != 0 || own.sin_family != AF_INET) {
        return 0;
    }
    return ntohs(own.sin_port);
}

Listener* listenerByPort(int port) {
    for (Listener& listener : listeners) {
        if (listener.port == port) {
            return &listener;
        }
    }
    return nullptr;
}

// The listener that owns socket, learnt from the socket's local port the first time (registryMutex).
Listener* listenerOf(int socket) {
    for (Listener& listener : listeners) {
        if (listener.socket == socket) {
            return &listener;
        }
    }
    Listener* listener = listenerByPort(localPortOf(socket));
    if (listener) {
        listener->socket = socket;
    }
    return listener;
}

// Keeps the newest flows; the one for flow's address (and port, when byPort) is refreshed.
void remember(std::vector<Flow>& flows, const Flow& flow, bool byPort, size_t limit) {
    auto same = std::find_if(flows.begin(), flows.end(), [&](const Flow& known) {
        return known.address == flow.address && (!byPort || known.port == flow.port);
    });
    if (same != flows.end()) {
        flows.erase(same);
    } else if (flows.size() >= limit) {
        flows.erase(flows.begin());
    }
    flows.push_back(flow);
}

void forget(std::vector<Flow>& flows, const Flow& flow) {
    flows.erase(std::remove_if(flows.begin(), flows.end(),
                               [&](const Flow& known) {
                                   return known.address == flow.address && known.port == flow.port;
                               }),
                flows.end());
}

void forgetOlder(std::vector<Flow>& flows, int64_t oldestMs) {
    flows.erase(std::remove_if(flows.begin(), flows.end(),
                               [&](const Flow& known) { return known.lastMs < oldestMs; }),
                flows.end());
}

bool contains(const std::vector<Flow>& flows, const Flow& flow) {
    return std::any_of(flows.begin(), flows.end(),
                       [&](const Flow& f) { return f.address == flow.address && f.port == flow.port; });
}

// A trusted host's flow that our requests go to: its own budget, and its channel holds our
// transactions (registrar, proxy).
bool isOwnFlow(Listener& listener, const Flow& flow) {
    forgetOlder(listener.peers, flow.lastMs - kPeerMemoryMs);
    return contains(listener.peers, flow);
}

// Whether the stack may keep state for flow: at most limit flows in flows at once, at most
// perAddress of them for flow's address.
bool admitFlow(std::vector<Flow>& flows, const Flow& flow, int limit, int perAddress) {
    forgetOlder(flows, flow.lastMs - kFlowMs);
    if (!contains(flows, flow)) {
        const int ofAddress = int(std::count_if(flows.begin(), flows.end(),
                                                [&](const Flow& f) { return f.address == flow.address; }));
        if (int(flows.size()) >= limit || ofAddress >= perAddress) {
            return false;
        }
    }
    remember(flows, flow, true, size_t(limit));
    return true;
}

// Whether the header named name (case ignored) of a message of ours has exactly value.
bool hasHeaderValue(const QByteArray& message, const QByteArray& name, const QByteArray& value) {
    const QByteArray head = message.left(message.indexOf("\r\n\r\n")).toLower();
    return head.contains("\r\n" + name.toLower() + ": " + value + "\r\n");
}

// What we send tells which flows of trusted hosts hold our transactions, and the flows our
// REGISTERs go to get keep-alives until they carry an expiry of 0.
void noteOutgoing(int socket, const char* bytes, size_t length, const sockaddr_in& to) {
    const QByteArray message(bytes, int(std::min<size_t>(length, 4096)));
    if (message.startsWith("SIP/2.0 ") || message.trimmed().isEmpty()) {
        return;
    }
    const Flow flow = flowOf(to, RDThread::steadyMs());
    std::lock_guard<std::mutex> lock(registryMutex);
    Listener* listener = listenerOf(socket);
    if (!listener) {
        return;
    }
    // Sending earns no trust (the stack also sends to the Contact a caller names): a flow noted
    // here counts only while its host is trusted.
    remember(listener->peers, flow, true, kMaxPeers);
    if (message.startsWith("REGISTER ")) {
        if (hasHeaderValue(message, "Expires", "0")) {
            forget(listener->registrars, flow);
        } else {
            remember(listener->registrars, flow, true, kMaxPeers);
        }
    }
}

int sendKeepAlives(void* data, unsigned int) {
    std::lock_guard<std::mutex> lock(registryMutex);
    Listener* listener = listenerByPort(int(reinterpret_cast<intptr_t>(data)));
    if (!listener || listener->socket < 0) {
        return BELLE_SIP_CONTINUE;
    }
    forgetOlder(listener->registrars, RDThread::steadyMs() - kPeerMemoryMs);
    for (const Flow& registrar : listener->registrars) {
        const sockaddr_in to = endpointOf(registrar);
        ::sendto(listener->socket, kKeepAlive, sizeof(kKeepAlive) - 1, MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    return BELLE_SIP_CONTINUE;
}

// What the guard knows about the sender of one datagram before the stack sees it.
struct Admission {
    Listener* listener = nullptr;
    bool trusted = false;
    bool ownFlow = false;   // a trusted flow our requests go to
    bool admitted = false;  // charged to its budget
    SipFloodLimiter::Source budget() const {
        return !trusted  ? SipFloodLimiter::Source::Stranger
               : ownFlow ? SipFloodLimiter::Source::OwnFlow
                         : SipFloodLimiter::Source::Trusted;
    }
};

Admission admissionOf(int socket, const Flow& source) {
    std::lock_guard<std::mutex> lock(registryMutex);
    Admission admission;
    admission.listener = listenerOf(socket);
    if (!admission.listener) {
        return admission;  // not a stack we know: the checks of the bytes still apply
    }
    Listener& listener = *admission.listener;
    if (!listener.tuned) {
        listener.tuned = true;
        const int bytes = kReceiveBufferBytes;
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
    admission.trusted = listener.trusted.contains(source.address);
    admission.ownFlow = admission.trusted && isOwnFlow(listener, source);
    return admission;
}

// Charges the datagram to its sender's budget; false when that is used up.
bool charge(Admission& admission, const Flow& source, int bytes) {
    if (!admission.listener) {
        return true;
    }
    std::lock_guard<std::mutex> lock(registryMutex);
    admission.admitted = admission.listener->limiter.admit(source.address, source.port, admission.budget(),
                                                           bytes, source.lastMs);
    return admission.admitted;
}

// A trusted host's datagram that was refused goes to its budget for refused ones; false when that
// is used up (nothing more of such datagrams is logged then).
bool chargeRefused(const Admission& admission, const Flow& source, int bytes) {
    if (!admission.listener || !admission.trusted) {
        return true;
    }
    std::lock_guard<std::mutex> lock(registryMutex);
    return admission.listener->limiter.chargeRefused(source.address, source.port, admission.budget(),
                                                     admission.admitted, bytes, source.lastMs);
}

// A datagram consumed without reaching the stack. The stack drops the state it made for the sender
// (the read returns 0, "closed"), unless that flow holds state of ours: a registrar's or proxy's
// flow our requests go to, or one whose messages the stack has, keeps its transactions; the stack
// gets a lone CRLF, which it discards as it does a keep-alive (a read failing with EAGAIN would put
// the channel in error: the stack takes only -EAGAIN as "nothing").
ssize_t refuse(const Admission& admission, const Flow& source, const char* reason, bool quiet, void* buffer,
               size_t length) {
    if (!quiet) {
        SipLibraryLog::write("sip guard", "warning",
                             "datagram from " + describe(source) + " dropped: " + QByteArray(reason));
    }
    bool keep = false;
    if (admission.listener) {
        std::lock_guard<std::mutex> lock(registryMutex);
        Listener& listener = *admission.listener;
        keep = admission.trusted && (admission.ownFlow || contains(listener.trustedFlows, source));
        if (!keep) {
            forget(admission.trusted ? listener.trustedFlows : listener.strangerFlows, source);
        }
    }
    if (keep && length >= 2) {
        std::memcpy(buffer, "\r\n", 2);
        return 2;
    }
    return 0;
}

void answer(int socket, const Admission& admission, const Flow& source, const SipDatagramVerdict& verdict) {
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        if (admission.listener && !admission.listener->limiter.mayAnswer(source.lastMs)) {
            return;
        }
    }
    const sockaddr_in to = endpointOf(source);
    ::sendto(socket, verdict.response.constData(), size_t(verdict.response.size()), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    SipLibraryLog::write("sip guard", "warning",
                         "datagram from " + describe(source) + " answered " +
                             QByteArray::number(verdict.status) + ": " + QByteArray(verdict.reason));
}

// Whether the stack may open a channel towards another port of a trusted sender, named by its Via.
bool admitViaFlow(const Admission& admission, const Flow& flow) {
    if (!admission.listener) {
        return true;
    }
    std::lock_guard<std::mutex> lock(registryMutex);
    Listener& listener = *admission.listener;
    return contains(listener.peers, flow) ||
           admitFlow(listener.trustedFlows, flow, SipDatagramGuard::kMaxTrustedFlows,
                     SipDatagramGuard::kMaxFlowsPerTrustedAddress);
}

// Hands the checked message to the stack, noting its sender for SipDatagramSource.
ssize_t deliver(const Admission& admission, const Flow& source, const char* message, int length,
                void* buffer) {
    if (admission.listener && !admission.ownFlow) {
        std::lock_guard<std::mutex> lock(registryMutex);
        Listener& listener = *admission.listener;
        const bool admitted =
            admission.trusted ? admitFlow(listener.trustedFlows, source, SipDatagramGuard::kMaxTrustedFlows,
                                          SipDatagramGuard::kMaxFlowsPerTrustedAddress)
                              : admitFlow(listener.strangerFlows, source, SipDatagramGuard::kMaxStrangerFlows,
                                          SipDatagramGuard::kMaxStrangerFlows);
        if (!admitted) {
            return -2;
        }
    }
    std::memcpy(buffer, message, size_t(length));
    const sockaddr_in address = endpointOf(source);
    ::inet_ntop(AF_INET, &address.sin_addr, currentSourceAddress, sizeof(currentSourceAddress));
    currentSourcePort = source.port;
    if (admission.listener) {
        std::lock_guard<std::mutex> lock(registryMutex);
        // The stack dispatches the message before it returns to its loop: the next turn clears it.
        belle_sip_main_loop_do_later(admission.listener->loop, clearCurrentSource, nullptr);
    }
    return length;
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

void attach(belle_sip_main_loop_t* loop, int port, int keepAliveMs) {
    std::lock_guard<std::mutex> lock(registryMutex);
    Listener* listener = listenerByPort(port);
    if (!listener) {
        listener = &listeners.emplace_back();
    }
    *listener = Listener();
    listener->port = port;
    listener->loop = loop;
    if (keepAliveMs > 0) {
        listener->keepAliveTimer = belle_sip_main_loop_add_timeout(
            loop, sendKeepAlives, reinterpret_cast<void*>(intptr_t(port)), unsigned(keepAliveMs));
    }
}

void detach(int port) {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (auto it = listeners.begin(); it != listeners.end(); ++it) {
        if (it->port == port) {
            if (it->keepAliveTimer != 0) {
                belle_sip_main_loop_cancel_source(it->loop, it->keepAliveTimer);
            }
            listeners.erase(it);
            return;
        }
    }
}

void setTrustedAddresses(int port, const QStringList& addresses) {
    QSet<uint32_t> numeric;
    for (const QString& text : addresses) {
        in_addr address{};
        if (::inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1) {
            numeric.insert(ntohl(address.s_addr));
        }
    }
    std::lock_guard<std::mutex> lock(registryMutex);
    if (Listener* listener = listenerByPort(port)) {
        listener->trusted = numeric;
    }
}

void setLimits(int port, const SipFloodLimiter::Limits& limits) {
    std::lock_guard<std::mutex> lock(registryMutex);
    if (Listener* listener = listenerByPort(port)) {
        listener->limiter.setLimits(limits);
    }
}

}  // namespace SipDatagramGuard

// belle-sip's UDP channels read every datagram of the listening socket through this bctoolbox
// function (the stack's own look at a datagram before, a peek, only finds out who sent it). Defined
// here, it takes the library's place in this program: the stack's call goes through the dynamic
// linker, which finds the program's definition first.
extern "C" SIP_INTERPOSED ssize_t bctbx_recvfrom(bctbx_socket_t socket, void* buffer, size_t length,
                                                 int flags, struct sockaddr* address,
                                                 socklen_t* addressLength) {
    thread_local std::vector<char> datagram(SipDatagramCheck::kMaxDatagram + 1);
    sockaddr_storage from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t received =
        ::recvfrom(socket, datagram.data(), datagram.size(), flags | MSG_DONTWAIT | MSG_TRUNC,
                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) {
        return received;
    }
    if (address && addressLength) {
        std::memcpy(address, &from, std::min(*addressLength, fromLength));
        *addressLength = fromLength;
    }
    clearCurrentSource(nullptr);
    const Flow source = from.ss_family == AF_INET
                            ? flowOf(reinterpret_cast<const sockaddr_in&>(from), RDThread::steadyMs())
                            : Flow{0, 0, RDThread::steadyMs()};
    Admission admission = admissionOf(socket, source);
    const int bytes = int(std::min<ssize_t>(received, SipDatagramCheck::kMaxDatagram + 1));
    // A stranger's datagram is charged before anything is read of it; a trusted host's only once
    // the checks that need no parsing passed, junk going to its budget for refused datagrams.
    if (!admission.trusted && !charge(admission, source, bytes)) {
        return refuse(admission, source, "over the rate limit", false, buffer, length);
    }
    auto refused = [&](const char* reason, bool quiet) {
        const bool withinBudget = chargeRefused(admission, source, bytes);
        return refuse(admission, source, reason, quiet || !withinBudget, buffer, length);
    };
    if (from.ss_family != AF_INET) {
        return refused("not IPv4", false);
    }
    if (received > SipDatagramCheck::kMaxDatagram) {
        return refused("larger than a datagram can be", false);
    }
    const SipDatagramVerdict screened = SipDatagramCheck::screen(datagram.data(), int(received));
    if (screened.kind != SipDatagramVerdict::Pass) {
        return refused(screened.reason, screened.quiet);
    }
    if (admission.trusted && !charge(admission, source, bytes)) {
        return refuse(admission, source, "over the rate limit", false, buffer, length);
    }
    const SipDatagramVerdict verdict = SipDatagramCheck::check(datagram.data(), int(received));
    if (verdict.kind == SipDatagramVerdict::Pass) {
        // The stack answers to the Via's port: that makes state (a channel) for a port that sent
        // nothing. A stranger must name its own port or ask for it by rport; a trusted host's other
        // port counts as one of its flows.
        const bool viaElsewhere = verdict.request && !verdict.viaRport && verdict.viaPort != source.port;
        if (viaElsewhere && !admission.trusted) {
            return refused("Via names another port than the sender's, without rport", false);
        }
        if (viaElsewhere &&
            !admitViaFlow(admission, Flow{source.address, uint16_t(verdict.viaPort), source.lastMs})) {
            return refused("too many ports of this host in use", false);
        }
        if (size_t(verdict.length) > length) {
            return refused("larger than the stack's buffer", false);
        }
        const ssize_t delivered =
            deliver(admission, source, datagram.data() + verdict.offset, verdict.length, buffer);
        return delivered >= 0 ? delivered
                              : refused(admission.trusted ? "too many ports of this host in use"
                                                          : "too many ports of other hosts in use",
                                        false);
    }
    if (verdict.kind == SipDatagramVerdict::Answer) {
        answer(socket, admission, source, verdict);
        return refused(verdict.reason, true);
    }
    return refused(verdict.reason, verdict.quiet);
}

// Every datagram the stack sends on its UDP socket: what it sends tells whom the agent works with.
extern "C" SIP_INTERPOSED ssize_t bctbx_sendto(bctbx_socket_t socket, const void* message, size_t length,
                                               int flags, const struct sockaddr* destination,
                                               socklen_t destinationLength) {
    const ssize_t sent = ::sendto(socket, message, length, flags, destination, destinationLength);
    if (sent >= 0 && destination && destination->sa_family == AF_INET) {
        noteOutgoing(socket, static_cast<const char*>(message), length,
                     *reinterpret_cast<const sockaddr_in*>(destination));
    }
    return sent;
}
