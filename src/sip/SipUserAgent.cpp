#include "sip/SipUserAgent.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include "core/RDLog.h"
#include "rtp/RtpTransport.h"
#include "sip/SipCall.h"
#include "sip/SipAccount.h"
#include "sip/SipDatagramGuard.h"
#include "sip/SipDatagramSource.h"
#include "sip/SipInterposition.h"
#include "sip/SipLibraryLog.h"
#include "sip/SipStack.h"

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

// Where the datagram being dispatched came from, as the socket reported it: a Via header, and its
// "received" parameter, are whatever the sender wrote (the stack adds "received" only when the Via host
// differs from the sender).
SipSource datagramSource() {
    return SipSource{SipDatagramSource::currentAddress(), SipDatagramSource::currentPort()};
}

// The user and host a header's or the Request-URI's SIP URI names.
struct SipName {
    QString user;
    QString host;
};

SipName nameOf(belle_sip_uri_t* uri) {
    return uri ? SipName{QString::fromUtf8(belle_sip_uri_get_user(uri)), hostOf(uri)} : SipName();
}

bool isBeingRemoved(const SipChannel* channel) {
    const int state = channel->state();
    return state == SipChannel::Unregistering || state == SipChannel::Unregistered ||
           state == SipChannel::UnregisterFailed;
}

// Whether the account answers to user (its own name or one of its alternative names).
bool answersTo(const SipChannel* channel, const QString& user) {
    return !user.isEmpty() &&
           (channel->user() == user || channel->altName1() == user || channel->altName2() == user);
}

// Whether host names the account's registrar or proxy (as configured or as resolved).
bool isServerOf(const SipChannel* channel, const QString& host) {
    return !host.isEmpty() && (channel->host() == host || channel->proxyHost() == host ||
                               channel->trustedSources().contains(host));
}

// The users (and hosts) an INVITE is addressed to: its Request-URI names the Contact we registered,
// so it decides first; then the To header, as a PBX may rewrite the Request-URI.
struct SipAddressees {
    SipName requested;
    SipName to;
};

SipAddressees addresseesOf(belle_sip_request_t* request) {
    belle_sip_header_to_t* to = belle_sip_message_get_header_by_type(request, belle_sip_header_to_t);
    return SipAddressees{
        nameOf(belle_sip_request_get_uri(request)),
        nameOf(to ? belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(to)) : nullptr)};
}

// The token of the Contact the Request-URI names (its "line" parameter); empty when it has none.
QByteArray requestToken(belle_sip_request_t* request) {
    belle_sip_uri_t* uri = belle_sip_request_get_uri(request);
    const char* token = uri ? belle_sip_parameters_get_parameter(BELLE_SIP_PARAMETERS(uri), "line") : nullptr;
    return token ? QByteArray(token) : QByteArray();
}

// Compares in a time that does not depend on where the texts differ.
bool sameToken(const QByteArray& a, const QByteArray& b) {
    if (a.isEmpty() || a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// The account whose registered Contact the Request-URI is, by its token.
SipChannel* tokenAccount(const std::vector<SipChannel*>& channels, const QByteArray& token) {
    for (SipChannel* channel : channels) {
        if (sameToken(token, channel->contactToken().toLatin1())) {
            return channel;
        }
    }
    return nullptr;
}

std::vector<SipChannel*> answering(const std::vector<SipChannel*>& channels, const QString& user) {
    std::vector<SipChannel*> named;
    std::copy_if(channels.begin(), channels.end(), std::back_inserter(named),
                 [&user](const SipChannel* channel) { return answersTo(channel, user); });
    return named;
}

// Among the accounts of the registrar or proxy that sent the INVITE, the one it names; with two
// servers on one address, the one on the port it came from.
SipChannel* senderAccount(const std::vector<SipChannel*>& own, const SipAddressees& names, int sourcePort) {
    for (const QString& user : {names.requested.user, names.to.user}) {
        const std::vector<SipChannel*> named = answering(own, user);
        for (SipChannel* channel : named) {
            if (channel->port() == sourcePort ||
                (!channel->proxyHost().isEmpty() && channel->proxyPort() == sourcePort)) {
                return channel;
            }
        }
        if (!named.empty()) {
            return named.front();
        }
    }
    return nullptr;
}

// For an allowed host that is no account's server: the account with the user whose server the INVITE
// names, else the only account with that user; never a guess between two servers.
SipChannel* allowedHostAccount(const std::vector<SipChannel*>& live, const SipAddressees& names,
                               QString* why) {
    for (const QString& user : {names.requested.user, names.to.user}) {
        const std::vector<SipChannel*> named = answering(live, user);
        for (SipChannel* channel : named) {
            if (isServerOf(channel, names.requested.host) || isServerOf(channel, names.to.host)) {
                return channel;
            }
        }
        if (named.size() == 1) {
            return named.front();
        }
        if (named.size() > 1) {
            *why = QStringLiteral(
                "the user is an account on several servers and the request names none of them");
            return nullptr;
        }
    }
    *why = QStringLiteral("no account has the user");
    return nullptr;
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
    // Without our definitions in the libraries' path, datagrams would reach the stack unguarded.
    const QStringList foreign = SipInterposition::foreignSymbols();
    if (!foreign.isEmpty()) {
        RDLOG(
            "SIP port not opened: the datagram guard is not in place, the SIP libraries would call their "
            "own %s (a build that hides or drops the program's symbols)\n",
            qPrintable(foreign.join(QStringLiteral(", "))));
        return kGuardNotInPlace;
    }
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
                                   int proxyPort, const QString& contactToken) {
    if (!m_stack) {
        return nullptr;
    }
    SipChannel* channel = createChannel();
    if (!contactToken.isEmpty()) {
        channel->setContactToken(contactToken);
    }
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
        case SipEventType::CallInvite:
            dispatchInvite(event);
            return;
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

void SipManager::dispatchInvite(const SipEvent& event) {
    const SipSource source = datagramSource();
    if (!isTrustedSource(source.address)) {
        // Only our registrars and proxies (and allowed hosts) may page a zone.
        RDLOG("INVITE from %s refused: not a registrar or proxy of an account\n",
              logSafeText(source.address).constData());
        refuseInvite(event, 403);
        return;
    }
    QString why;
    SipChannel* channel = findInviteChannel(event, source, &why);
    if (!channel) {
        const SipAddressees names = addresseesOf(event.request);
        // A number no zone has (a forwarded DID, a typo) must not page whichever zone happens to be idle.
        RDLOG("can't find channel with invite for user %s (To %s) from %s:%d: %s, answered 404\n",
              logSafeText(names.requested.user).constData(), logSafeText(names.to.user).constData(),
              logSafeText(source.address).constData(), source.port, qPrintable(why));
        refuseInvite(event, 404);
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
}

void SipManager::refuseInvite(const SipEvent& event, int status) {
    SipStack::respond(m_stack, event.serverTransaction, event.request, status);
    if (event.dialog) {
        belle_sip_dialog_set_application_data(event.dialog, nullptr);  // no call will ever own it
    }
}

SipChannel* SipManager::findInviteChannel(const SipEvent& event, const SipSource& source, QString* why) {
    const SipAddressees names = addresseesOf(event.request);
    std::vector<SipChannel*> live, own;
    for (SipChannel* channel : m_channels) {
        if (!isBeingRemoved(channel)) {
            live.push_back(channel);
            if (channel->trustedSources().contains(source.address)) {
                own.push_back(channel);
            }
        }
    }
    // A registrar or proxy reaches its own accounts (the same user on another server is another zone),
    // through the Contact it was given: a forged datagram with its address does not know the token.
    const QByteArray token = requestToken(event.request);
    if (SipChannel* channel = tokenAccount(own, token)) {
        return channel;
    }
    std::vector<SipChannel*> byUser;
    std::copy_if(own.begin(), own.end(), std::back_inserter(byUser),
                 [](const SipChannel* channel) { return channel->takesCallsByUser(); });
    if (SipChannel* channel = senderAccount(byUser, names, source.port)) {
        return channel;
    }
    if (m_allowedSources.contains(source.address)) {
        SipChannel* channel = tokenAccount(live, token);
        return channel ? channel : allowedHostAccount(live, names, why);
    }
    if (own.empty()) {
        *why = QStringLiteral("no account registers there");
    } else if (senderAccount(own, names, source.port)) {
        *why = QStringLiteral("the Request-URI does not carry the account's Contact token");
    } else {
        *why = QStringLiteral("no account of that server has the user");
    }
    return nullptr;
}
