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
#include "sip/SipAccount.h"
#include "sip/SipCall.h"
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

bool isBeingRemoved(const SipAccount* account) {
    const int state = account->state();
    return state == SipAccount::Unregistering || state == SipAccount::Unregistered ||
           state == SipAccount::UnregisterFailed;
}

// Whether the account answers to user (its own name or one of its alternative names).
bool answersTo(const SipAccount* account, const QString& user) {
    return !user.isEmpty() &&
           (account->user() == user || account->altName1() == user || account->altName2() == user);
}

// Whether host names the account's registrar or proxy (as configured or as resolved).
bool isServerOf(const SipAccount* account, const QString& host) {
    return !host.isEmpty() && (account->host() == host || account->proxyHost() == host ||
                               account->trustedSources().contains(host));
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
SipAccount* tokenAccount(const std::vector<SipAccount*>& accounts, const QByteArray& token) {
    for (SipAccount* account : accounts) {
        if (sameToken(token, account->contactToken().toLatin1())) {
            return account;
        }
    }
    return nullptr;
}

std::vector<SipAccount*> answering(const std::vector<SipAccount*>& accounts, const QString& user) {
    std::vector<SipAccount*> named;
    std::copy_if(accounts.begin(), accounts.end(), std::back_inserter(named),
                 [&user](const SipAccount* account) { return answersTo(account, user); });
    return named;
}

// Among the accounts of the registrar or proxy that sent the INVITE, the one it names; with two
// servers on one address, the one on the port it came from.
SipAccount* senderAccount(const std::vector<SipAccount*>& own, const SipAddressees& names, int sourcePort) {
    for (const QString& user : {names.requested.user, names.to.user}) {
        const std::vector<SipAccount*> named = answering(own, user);
        for (SipAccount* account : named) {
            if (account->port() == sourcePort ||
                (!account->proxyHost().isEmpty() && account->proxyPort() == sourcePort)) {
                return account;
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
SipAccount* allowedHostAccount(const std::vector<SipAccount*>& live, const SipAddressees& names,
                               QString* why) {
    for (const QString& user : {names.requested.user, names.to.user}) {
        const std::vector<SipAccount*> named = answering(live, user);
        for (SipAccount* account : named) {
            if (isServerOf(account, names.requested.host) || isServerOf(account, names.to.host)) {
                return account;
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

SipEventParserThread::SipEventParserThread(SipUserAgent* userAgent, SipStackContext* stack)
    : m_userAgent(userAgent), m_stack(stack) {
    setName(QStringLiteral("SipEventParser"));
}

void SipEventParserThread::stop() {
    RDThread::stop();
    // End the current event wait at once rather than at the end of its slice.
    belle_sip_main_loop_t* loop = m_stack->mainLoop();
    belle_sip_main_loop_cpp_do_later(loop, [loop]() { belle_sip_main_loop_quit(loop); });
}

void SipEventParserThread::run() {
    m_userAgent->m_stackThreadId.store(QThread::currentThread());
    int64_t deadline = RDThread::steadyMs() + kMaintenanceMs;
    while (!isStopped()) {
        if (RDThread::steadyMs() > deadline) {
            m_userAgent->runMaintenance();
            deadline = RDThread::steadyMs() + kMaintenanceMs;
        }
        belle_sip_stack_sleep(m_stack->stack, kEventWaitMs);
    }
    m_userAgent->m_stackThreadId.store(nullptr);
}

// ---- user agent ----

SipUserAgent::SipUserAgent() = default;

SipUserAgent::~SipUserAgent() {
    stop();
}

SipAccount* SipUserAgent::createAccount() {
    return new SipAccount(this);
}

int SipUserAgent::init(int port, bool udp) {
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
        SipLockGuard guard(m_accountsLock);
        publishTrustedSources();
    }
    m_eventThread = std::make_unique<SipEventParserThread>(this, context);
    m_eventThread->start();
    return 0;
}

void SipUserAgent::stop() {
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
            SipLockGuard guard(m_accountsLock);
            for (SipAccount* account : m_accounts) {
                account->dropDialogs();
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
        SipObjectPool pool;  // accounts and calls release their stack objects here
        SipLockGuard guard(m_accountsLock);
        for (SipAccount* account : m_accounts) {
            delete account;
        }
        m_accounts.clear();
    }
    SipStack::destroy(context);
    m_stopping.store(false);
    m_listenPort = 0;
    setMasquerade(QString(), 0);
}

SipAccount* SipUserAgent::addAccount(const SipAccountSettings& settings, const QString& contactToken) {
    if (!m_stack) {
        return nullptr;
    }
    SipAccount* account = createAccount();
    if (!contactToken.isEmpty()) {
        account->setContactToken(contactToken);
    }
    SipAccountSettings registered = settings;
    registered.contact.clear();  // learnt from the registrar's answer, never given
    account->registerServer(registered);
    m_accounts.push_back(account);
    return account;
}

SipAccount* SipUserAgent::findAccount(const QString& host, int port, const QString& user) {
    if (host.isNull() || user.isNull()) {
        return nullptr;
    }
    for (SipAccount* account : m_accounts) {
        if (account->host() == host && account->port() == port && account->user() == user) {
            return account;
        }
    }
    return nullptr;
}

SipAccount* SipUserAgent::accountBySerial(int serial) const {
    for (SipAccount* account : m_accounts) {
        if (account->serial() == serial) {
            return account;
        }
    }
    return nullptr;
}

void SipUserAgent::unregisterAccount(SipAccount* account) {
    if (account) {
        account->unregister();
    }
}

void SipUserAgent::unregisterAll() {
    for (SipAccount* account : m_accounts) {
        account->unregister();
    }
}

int SipUserAgent::allocRtpPort() {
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

bool SipUserAgent::isStackThread() const {
    return m_stackThreadId.load() == QThread::currentThread();
}

void SipUserAgent::runOnStackThread(std::function<void()> task) {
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
        if (!lockAccountsOnStackThread()) {
            return;  // stopping: the task would find nothing to do
        }
        task();
        m_accountsLock.unlock();
    });
}

QString SipUserAgent::masqueradeHost() const {
    RDLockGuard guard(m_masqueradeLock);
    return m_masqueradeHost;
}

int SipUserAgent::masqueradePort() const {
    RDLockGuard guard(m_masqueradeLock);
    return m_masqueradePort;
}

void SipUserAgent::setMasquerade(const QString& host, int port) {
    RDLockGuard guard(m_masqueradeLock);
    m_masqueradeHost = host;
    m_masqueradePort = port;
}

QString SipUserAgent::localAddressTowards(const QString& host) {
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

QStringList SipUserAgent::resolveIPv4(const QString& host) {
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

void SipUserAgent::setAllowedSources(const QStringList& addresses) {
    SipLockGuard guard(m_accountsLock);
    m_allowedSources = addresses;
    publishTrustedSources();
}

void SipUserAgent::publishTrustedSources() {
    QStringList trusted = m_allowedSources;
    for (const SipAccount* account : m_accounts) {
        trusted += account->trustedSources();
    }
    SipDatagramGuard::setTrustedAddresses(m_listenPort, trusted);
}

bool SipUserAgent::isTrustedSource(const QString& address) const {
    if (m_allowedSources.contains(address)) {
        return true;
    }
    for (const SipAccount* account : m_accounts) {
        if (account->trustedSources().contains(address)) {
            return true;
        }
    }
    return false;
}

bool SipUserAgent::lockAccountsOnStackThread() {
    while (!m_accountsLock.tryLock(20)) {
        if (m_stopping.load()) {
            return false;
        }
    }
    return true;
}

void SipUserAgent::runMaintenance() {
    SipObjectPool pool;
    if (!lockAccountsOnStackThread()) {
        return;
    }
    SipLockGuard guard(m_accountsLock, std::adopt_lock);
    for (SipAccount* account : m_accounts) {
        account->checkRegistration();
        account->terminateInvalidCalls();
    }
    publishTrustedSources();
    SipLibraryLog::flush();
}

SipAccount* SipUserAgent::findAccountByRegisterTid(int tid) {
    if (tid == 0) {
        return nullptr;
    }
    for (SipAccount* account : m_accounts) {
        if (account->pendingRegisterTid() == tid) {
            return account;
        }
    }
    return nullptr;
}

void SipUserAgent::answerOutOfDialog(const SipEvent& event, int status) {
    SipStack::respond(m_stack, event.serverTransaction, event.request, status);
}

void SipUserAgent::parseEvent(SipStackContext*, const SipEvent& event) {
    RDLOG("type = %d, tid = %d, did = %d, rid = %d, cid = %d, sid = %d, nid = %d, %s\n",
          static_cast<int>(event.type), event.tid, event.did, event.rid, event.cid, event.sid, event.nid,
          event.text.constData());
    if (!lockAccountsOnStackThread()) {
        return;  // stopping: the stack and its accounts are going away
    }
    SipLockGuard guard(m_accountsLock, std::adopt_lock);
    switch (event.type) {
        case SipEventType::RegistrationSuccess:
        case SipEventType::RegistrationFailure: {
            SipAccount* account = findAccountByRegisterTid(event.tid);
            if (!account) {
                return;
            }
            const bool success = event.type == SipEventType::RegistrationSuccess;
            success ? account->onRegisterSuccess(event) : account->onRegisterFailure(event);
            const int endState = success ? SipAccount::Unregistered : SipAccount::UnregisterFailed;
            if (account->state() == endState) {
                m_accounts.remove(account);
                delete account;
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

void SipUserAgent::dispatchCallEvent(const SipEvent& event) {
    SipCall* call = nullptr;
    SipAccount* owner = nullptr;
    for (SipAccount* account : m_accounts) {
        if ((call = account->findCall(event.cid))) {
            owner = account;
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

void SipUserAgent::dispatchInvite(const SipEvent& event) {
    const SipSource source = datagramSource();
    if (!isTrustedSource(source.address)) {
        // Only our registrars and proxies (and allowed hosts) may page a zone.
        RDLOG("INVITE from %s refused: not a registrar or proxy of an account\n",
              logSafeText(source.address).constData());
        refuseInvite(event, 403);
        return;
    }
    QString why;
    SipAccount* account = findInviteAccount(event, source, &why);
    if (!account) {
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
    account->onCallInvite(QString::fromUtf8(user), QString::fromUtf8(display), event);
}

void SipUserAgent::refuseInvite(const SipEvent& event, int status) {
    SipStack::respond(m_stack, event.serverTransaction, event.request, status);
    if (event.dialog) {
        belle_sip_dialog_set_application_data(event.dialog, nullptr);  // no call will ever own it
    }
}

SipAccount* SipUserAgent::findInviteAccount(const SipEvent& event, const SipSource& source, QString* why) {
    const SipAddressees names = addresseesOf(event.request);
    std::vector<SipAccount*> live, own;
    for (SipAccount* account : m_accounts) {
        if (!isBeingRemoved(account)) {
            live.push_back(account);
            if (account->trustedSources().contains(source.address)) {
                own.push_back(account);
            }
        }
    }
    // A registrar or proxy reaches its own accounts (the same user on another server is another zone),
    // through the Contact it was given: a forged datagram with its address does not know the token.
    const QByteArray token = requestToken(event.request);
    if (SipAccount* account = tokenAccount(own, token)) {
        return account;
    }
    std::vector<SipAccount*> byUser;
    std::copy_if(own.begin(), own.end(), std::back_inserter(byUser),
                 [](const SipAccount* account) { return account->takesCallsByUser(); });
    if (SipAccount* account = senderAccount(byUser, names, source.port)) {
        return account;
    }
    if (m_allowedSources.contains(source.address)) {
        SipAccount* account = tokenAccount(live, token);
        return account ? account : allowedHostAccount(live, names, why);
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
