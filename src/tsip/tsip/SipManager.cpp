#include "SipManager.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QThread>
#include <cerrno>

#include "RDLog.h"
#include "RtpTransport.h"
#include "SipCall.h"
#include "SipChannel.h"
#include "SipDatagramGuard.h"
#include "SipLibraryLog.h"
#include "SipStack.h"

namespace {

constexpr int kMaintenanceMs = 10000;
constexpr int kEventWaitMs = 100;
constexpr int kRtpPortRange = 2000;

// A plain bind without SO_REUSEADDR: the stack's own bind would succeed on a port in use.
bool isSipPortFree(int port, bool udp) {
    const int fd = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return free;
}

QString hostOf(belle_sip_uri_t* uri) {
    return uri ? QString::fromUtf8(belle_sip_uri_get_host(uri)) : QString();
}

// The address a request came from: the top Via's "received" (set by the stack when the sender's
// address differs from the Via host), else the Via host.
QString requestSource(belle_sip_request_t* request) {
    belle_sip_header_via_t* via =
        request ? belle_sip_message_get_header_by_type(request, belle_sip_header_via_t) : nullptr;
    if (!via) {
        return QString();
    }
    const char* received = belle_sip_header_via_get_received(via);
    return QString::fromUtf8(received && *received ? received : belle_sip_header_via_get_host(via));
}

int portOf(belle_sip_uri_t* uri) {
    const int port = uri ? belle_sip_uri_get_port(uri) : 0;
    return port > 0 ? port : 5060;
}

}  // namespace

// ---- event thread ----

SipEventParserThread::SipEventParserThread(SipManager* manager, SipStackContext* stack)
    : m_manager(manager), m_stack(stack) {
    setName(QStringLiteral("SipEventParser"));
}

void SipEventParserThread::stop() {
    RDThread::stop();
    // End the current event wait at once rather than at the end of its slice.
    belle_sip_main_loop_t* loop = m_stack->mainLoop();
    belle_sip_main_loop_cpp_do_later(loop, [loop]() { belle_sip_main_loop_quit(loop); });
}

void SipEventParserThread::run() {
    m_manager->m_stackThreadId.store(QThread::currentThread());
    int64_t deadline = RDThread::steadyMs() + kMaintenanceMs;
    while (!isStopped()) {
        if (RDThread::steadyMs() > deadline) {
            m_manager->runMaintenance();
            deadline = RDThread::steadyMs() + kMaintenanceMs;
        }
        belle_sip_stack_sleep(m_stack->stack, kEventWaitMs);
    }
    m_manager->m_stackThreadId.store(nullptr);
}

// ---- manager ----

SipManager::SipManager() = default;

SipManager::~SipManager() {
    stop();
}

SipChannel* SipManager::createChannel() {
    return new SipChannel(this);
}

int SipManager::init(int port, bool udp) {
    stop();
    int candidate = port > 0 ? port : 5060;
    while (candidate < 65536 && !isSipPortFree(candidate, udp)) {
        ++candidate;
    }
    if (candidate >= 65536) {
        RDLOG("eXosip_listen_addr %s port = %d, ret = %d\n", udp ? "udp" : "tcp", port, -EADDRINUSE);
        return -EADDRINUSE;
    }
    int error = 0;
    SipStackContext* context = SipStack::create(this, candidate, udp, m_keepAliveMs, &error);
    RDLOG("eXosip_listen_addr %s port = %d, ret = %d\n", udp ? "udp" : "tcp", candidate, error);
    if (!context) {
        return error < 0 ? error : -1;
    }
    {
        RDLockGuard guard(m_postLock);
        m_stack = context;
    }
    m_listenPort = candidate;
    {
        SipLockGuard guard(m_channelsLock);
        publishTrustedSources();
    }
    m_eventThread = std::make_unique<SipEventParserThread>(this, context);
    m_eventThread->start();
    return 0;
}

void SipManager::stop() {
    m_stopping.store(true);
    if (m_eventThread) {
        m_eventThread->stop();
        m_eventThread->wait();
        m_eventThread.reset();
    }
    SipStackContext* context = nullptr;
    {
        RDLockGuard guard(m_postLock);
        context = m_stack;
        m_stack = nullptr;
    }
    if (context) {
        {
            SipObjectPool pool;
            SipLockGuard guard(m_channelsLock);
            for (SipChannel* channel : m_channels) {
                channel->dropDialogs();
            }
        }
        // The loop frees a queued task only when it runs it: one pass disposes of every task the
        // SIP thread left queued (and the thread's own wake-up, and the stack's notices of the
        // dialogs just dropped), without running ours.
        m_discardTasks.store(true);
        belle_sip_stack_sleep(context->stack, 0);
        m_discardTasks.store(false);
    }
    {
        SipObjectPool pool;  // channels and calls release their stack objects here
        SipLockGuard guard(m_channelsLock);
        for (SipChannel* channel : m_channels) {
            delete channel;
        }
        m_channels.clear();
    }
    SipStack::destroy(context);
    m_stopping.store(false);
    m_listenPort = 0;
    setMasquerade(QString(), 0);
}

SipChannel* SipManager::addChannel(const QString& host, int port, const QString& user,
                                   const QString& altName1, const QString& altName2, const QString& authId,
                                   const QString& password, int expires, const QString& proxyHost,
                                   int proxyPort) {
    if (!m_stack) {
        return nullptr;
    }
    SipChannel* channel = createChannel();
    channel->registerServer(host, port, user, altName1, altName2, authId, password, QString(), expires,
                            proxyHost, proxyPort);
    m_channels.push_back(channel);
    return channel;
}

SipChannel* SipManager::findChannel(const QString& host, int port, const QString& user) {
    if (host.isNull() || user.isNull()) {
        return nullptr;
    }
    for (SipChannel* channel : m_channels) {
        if (channel->host() == host && channel->port() == port && channel->user() == user) {
            return channel;
        }
    }
    return nullptr;
}

SipChannel* SipManager::channelBySerial(int serial) const {
    for (SipChannel* channel : m_channels) {
        if (channel->serial() == serial) {
            return channel;
        }
    }
    return nullptr;
}

void SipManager::unregisterChannel(SipChannel* channel) {
    if (channel) {
        channel->unregister();
    }
}

void SipManager::unregisterAll() {
    for (SipChannel* channel : m_channels) {
        channel->unregister();
    }
}

int SipManager::allocRtpPort() {
    RDLockGuard guard(m_rtpPortLock);
    // One sweep over the range at most; the port returned is one that was just found free.
    for (int tried = 0; tried < kRtpPortRange / 2; ++tried) {
        const int candidate = m_rtpPortCursor;
        m_rtpPortCursor += 2;
        if (m_rtpPortCursor >= m_rtpPortBase + kRtpPortRange) {
            m_rtpPortCursor = m_rtpPortBase;
        }
        if (RtpTransport::isPortPairFree(candidate)) {
            return candidate;
        }
    }
    RDLOG("no free rtp port between %d and %d\n", m_rtpPortBase, m_rtpPortBase + kRtpPortRange);
    return -1;
}

bool SipManager::isStackThread() const {
    return m_stackThreadId.load() == QThread::currentThread();
}

void SipManager::runOnStackThread(std::function<void()> task) {
    if (isStackThread()) {
        task();
        return;
    }
    RDLockGuard guard(m_postLock);
    if (!m_stack) {
        return;
    }
    belle_sip_main_loop_cpp_do_later(m_stack->mainLoop(), [this, task = std::move(task)]() {
        if (m_discardTasks.load()) {
            return;
        }
        SipObjectPool pool;
        if (!lockChannelsOnStackThread()) {
            return;  // stopping: the task would find nothing to do
        }
        task();
        m_channelsLock.unlock();
    });
}

QString SipManager::masqueradeHost() const {
    RDLockGuard guard(m_masqueradeLock);
    return m_masqueradeHost;
}

int SipManager::masqueradePort() const {
    RDLockGuard guard(m_masqueradeLock);
    return m_masqueradePort;
}

void SipManager::setMasquerade(const QString& host, int port) {
    RDLockGuard guard(m_masqueradeLock);
    m_masqueradeHost = host;
    m_masqueradePort = port;
}

QString SipManager::localAddressTowards(const QString& host) {
    // The kernel's choice of source address for a datagram to host; no packet is sent.
    // Numeric hosts only: this runs on the SIP thread, which must never wait for DNS.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    QString local;
    if (!host.isEmpty() && ::getaddrinfo(host.toUtf8().constData(), "5060", &hints, &result) == 0 && result) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in own{};
        socklen_t length = sizeof(own);
        if (fd >= 0 && ::connect(fd, result->ai_addr, result->ai_addrlen) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) == 0 && own.sin_addr.s_addr != 0) {
            char text[INET_ADDRSTRLEN] = {};
            local = QString::fromLatin1(::inet_ntop(AF_INET, &own.sin_addr, text, sizeof(text)));
        }
        if (fd >= 0) {
            ::close(fd);
        }
        ::freeaddrinfo(result);
    }
    if (!local.isEmpty()) {
        return local;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry && local.isEmpty(); entry = entry->ifa_next) {
            if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
                const auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
                if ((ntohl(address->sin_addr.s_addr) >> 24) != 127) {
                    char text[INET_ADDRSTRLEN] = {};
                    local = QString::fromLatin1(::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)));
                }
            }
        }
        ::freeifaddrs(list);
    }
    return local.isEmpty() ? QStringLiteral("127.0.0.1") : local;
}

QStringList SipManager::resolveIPv4(const QString& host) {
    QStringList addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (host.isEmpty() || ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &result) != 0) {
        return addresses;
    }
    for (addrinfo* entry = result; entry; entry = entry->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
        const QString found =
            QString::fromLatin1(::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)));
        if (!addresses.contains(found)) {
            addresses.append(found);
        }
    }
    ::freeaddrinfo(result);
    return addresses;
}

void SipManager::setAllowedSources(const QStringList& addresses) {
    SipLockGuard guard(m_channelsLock);
    m_allowedSources = addresses;
    publishTrustedSources();
}

void SipManager::publishTrustedSources() {
    QStringList trusted = m_allowedSources;
    for (const SipChannel* channel : m_channels) {
        trusted += channel->trustedSources();
    }
    SipDatagramGuard::setTrustedAddresses(m_listenPort, trusted);
}

bool SipManager::isTrustedSource(const QString& address) const {
    if (m_allowedSources.contains(address)) {
        return true;
    }
    for (const SipChannel* channel : m_channels) {
        if (channel->trustedSources().contains(address)) {
            return true;
        }
    }
    return false;
}

bool SipManager::lockChannelsOnStackThread() {
    while (!m_channelsLock.tryLock(20)) {
        if (m_stopping.load()) {
            return false;
        }
    }
    return true;
}

void SipManager::runMaintenance() {
    SipObjectPool pool;
    if (!lockChannelsOnStackThread()) {
        return;
    }
    SipLockGuard guard(m_channelsLock, std::adopt_lock);
    for (SipChannel* channel : m_channels) {
        channel->checkRegistration();
        channel->terminateInvalidCalls();
    }
    publishTrustedSources();
    SipLibraryLog::flush();
}

SipChannel* SipManager::findChannelByRegisterTid(int tid) {
    if (tid == 0) {
        return nullptr;
    }
    for (SipChannel* channel : m_channels) {
        if (channel->pendingRegisterTid() == tid) {
            return channel;
        }
    }
    return nullptr;
}

void SipManager::answerOutOfDialog(const SipEvent& event, int status) {
    SipStack::respond(m_stack, event.serverTransaction, event.request, status);
}

void SipManager::parseEvent(SipStackContext*, const SipEvent& event) {
    RDLOG("type = %d, tid = %d, did = %d, rid = %d, cid = %d, sid = %d, nid = %d, %s\n",
          static_cast<int>(event.type), event.tid, event.did, event.rid, event.cid, event.sid, event.nid,
          event.text.constData());
    if (!lockChannelsOnStackThread()) {
        return;  // stopping: the stack and its channels are going away
    }
    SipLockGuard guard(m_channelsLock, std::adopt_lock);
    switch (event.type) {
        case SipEventType::RegistrationSuccess:
        case SipEventType::RegistrationFailure: {
            SipChannel* channel = findChannelByRegisterTid(event.tid);
            if (!channel) {
                return;
            }
            const bool success = event.type == SipEventType::RegistrationSuccess;
            success ? channel->onRegisterSuccess(event) : channel->onRegisterFailure(event);
            const int endState = success ? SipChannel::Unregistered : SipChannel::UnregisterFailed;
            if (channel->state() == endState) {
                m_channels.remove(channel);
                delete channel;
            }
            return;
        }
        case SipEventType::CallInvite: {
            const QString source = requestSource(event.request);
            if (!isTrustedSource(source)) {
                // Only our registrars and proxies (and allowed hosts) may page a zone.
                RDLOG("INVITE from %s refused: not a registrar or proxy of an account\n", qPrintable(source));
                SipStack::respond(m_stack, event.serverTransaction, event.request, 403);
                if (event.dialog) {
                    belle_sip_dialog_set_application_data(event.dialog, nullptr);
                }
                return;
            }
            SipChannel* channel = findInviteChannel(event);
            if (!channel) {
                RDLOG("can't find channel with invite, terminate it\n");
                SipStack::respond(m_stack, event.serverTransaction, event.request, 603);
                return;
            }
            belle_sip_header_from_t* from =
                belle_sip_message_get_header_by_type(event.request, belle_sip_header_from_t);
            belle_sip_uri_t* fromUri =
                from ? belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(from)) : nullptr;
            const char* user = fromUri ? belle_sip_uri_get_user(fromUri) : nullptr;
            const char* display =
                from ? belle_sip_header_address_get_displayname(BELLE_SIP_HEADER_ADDRESS(from)) : nullptr;
            channel->onCallInvite(QString::fromUtf8(user), QString::fromUtf8(display), event);
            return;
        }
        case SipEventType::MessageNew:
            answerOutOfDialog(event, 200);
            return;
        default:
            dispatchCallEvent(event);
            return;
    }
}

void SipManager::dispatchCallEvent(const SipEvent& event) {
    SipCall* call = nullptr;
    SipChannel* owner = nullptr;
    for (SipChannel* channel : m_channels) {
        if ((call = channel->findCall(event.cid))) {
            owner = channel;
            break;
        }
    }
    if (event.type == SipEventType::CallMessageNew || event.type == SipEventType::CallReinvite) {
        // In-dialog requests are always answered, so the peer never waits for us.
        if (event.type == SipEventType::CallReinvite && call) {
            owner->onCallReinvite(call, event);
            return;
        }
        answerOutOfDialog(event, call || event.type == SipEventType::CallMessageNew ? 200 : 481);
        return;
    }
    if (!call || !owner) {
        return;
    }
    switch (event.type) {
        case SipEventType::CallNoAnswer:
            owner->onCallNoAnswer(call, event);
            break;
        case SipEventType::CallProceeding:
            owner->onCallProceeding(call, event);
            break;
        case SipEventType::CallRinging:
            owner->onCallRinging(call, event);
            break;
        case SipEventType::CallAnswered:
            owner->onCallAnswered(call, event);
            break;
        case SipEventType::CallRedirected:
            owner->onCallRedirected(call);
            break;
        case SipEventType::CallRequestFailure:
        case SipEventType::CallServerFailure:
        case SipEventType::CallGlobalFailure:
            owner->onCallFailure(call, event);
            break;
        case SipEventType::CallAck:
            owner->onCallAck(call, event);
            break;
        case SipEventType::CallCancelled:
            owner->onCallCancelled(call);
            break;
        case SipEventType::CallClosed:
            owner->onCallClosed(call);
            break;
        case SipEventType::CallReleased:
            owner->onCallReleased(call);
            break;
        default:
            break;
    }
}

SipChannel* SipManager::findInviteChannel(const SipEvent& event) {
    // The Request-URI names the account the registrar delivered to: it decides first, so that two
    // accounts on one trunk are never crossed whatever the To header says.
    belle_sip_uri_t* requestUri = belle_sip_request_get_uri(event.request);
    const char* requestUser = requestUri ? belle_sip_uri_get_user(requestUri) : nullptr;
    if (requestUser && *requestUser) {
        for (SipChannel* channel : m_channels) {
            const int state = channel->state();
            if (channel->user() == QString::fromUtf8(requestUser) && state != SipChannel::Unregistering &&
                state != SipChannel::Unregistered && state != SipChannel::UnregisterFailed) {
                return channel;
            }
        }
    }
    QString contactHost;
    int contactPort = 5060;
    belle_sip_header_contact_t* contact =
        belle_sip_message_get_header_by_type(event.request, belle_sip_header_contact_t);
    belle_sip_uri_t* contactUri =
        contact ? belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(contact)) : nullptr;
    if (!contactUri) {
        belle_sip_header_record_route_t* route =
            belle_sip_message_get_header_by_type(event.request, belle_sip_header_record_route_t);
        contactUri = route ? belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(route)) : nullptr;
    }
    if (contactUri) {
        contactHost = hostOf(contactUri);
        contactPort = portOf(contactUri);
    }
    QString viaHost;
    int viaPort = 5060;
    if (event.response) {
        if (belle_sip_header_via_t* via =
                belle_sip_message_get_header_by_type(event.response, belle_sip_header_via_t)) {
            viaHost = QString::fromUtf8(belle_sip_header_via_get_host(via));
            viaPort = belle_sip_header_via_get_port(via) > 0 ? belle_sip_header_via_get_port(via) : 5060;
        }
    }
    if (viaHost == contactHost) {
        viaHost.clear();
    }
    belle_sip_header_to_t* to = belle_sip_message_get_header_by_type(event.request, belle_sip_header_to_t);
    belle_sip_uri_t* toUri = to ? belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(to)) : nullptr;
    const QString toUser = toUri ? QString::fromUtf8(belle_sip_uri_get_user(toUri)) : QString();

    auto byServerAndName = [&](const QString& host, int port) -> SipChannel* {
        if (host.isEmpty()) {
            return nullptr;
        }
        for (auto name : {&SipChannel::altName2, &SipChannel::user, &SipChannel::altName1}) {
            for (SipChannel* channel : m_channels) {
                const QString& own = (channel->*name)();
                if (channel->host() == host && channel->port() == port && !own.isEmpty() && own == toUser) {
                    return channel;
                }
            }
        }
        return nullptr;
    };
    auto idleOnServer = [&](const QString& host, int port) -> SipChannel* {
        if (host.isEmpty()) {
            return nullptr;
        }
        for (SipChannel* channel : m_channels) {
            if (channel->host() == host && channel->port() == port && channel->hasNoCalls()) {
                return channel;
            }
        }
        return nullptr;
    };
    if (SipChannel* found = byServerAndName(contactHost, contactPort)) {
        return found;
    }
    if (SipChannel* found = byServerAndName(viaHost, viaPort)) {
        return found;
    }
    for (SipChannel* channel : m_channels) {
        if (!toUser.isEmpty() && channel->user() == toUser) {
            return channel;
        }
    }
    if (SipChannel* found = idleOnServer(contactHost, contactPort)) {
        return found;
    }
    if (SipChannel* found = idleOnServer(viaHost, viaPort)) {
        return found;
    }
    for (SipChannel* channel : m_channels) {
        if (channel->hasNoCalls()) {
            return channel;
        }
    }
    return nullptr;
}
