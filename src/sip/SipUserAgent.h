#pragma once
// Root of the SIP user agent: one SIP stack listening on one port, the list of accounts,
// local RTP ports for calls, and the event thread that dispatches stack events and runs the 10 s
// maintenance. init/stop: the owner's thread. AccountsLock/findAccount/addAccount/unregister*: any
// thread. The stack itself is touched only by the event thread; other threads post work to it.

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <list>
#include <memory>

#include "core/RDThread.h"
#include "sip/SipAccountSettings.h"
#include "sip/SipRecursiveLocker.h"

class SipAccount;
class SipUserAgent;
struct SipEvent;
struct SipStackContext;

// Where a request came from: the sender's address and port.
struct SipSource {
    QString address;
    int port = 0;
};

class SipEventParserThread : public RDThread {
public:
    SipEventParserThread(SipUserAgent* userAgent, SipStackContext* stack);
    void stop() override;

protected:
    void run() override;

private:
    SipUserAgent* m_userAgent;
    SipStackContext* m_stack;
};

class SipUserAgent {
public:
    SipUserAgent();
    virtual ~SipUserAgent();

    // Factory of accounts; a derived user agent returns its own account class.
    virtual SipAccount* createAccount();

    // init's answer when the program's guard functions do not take the libraries' place (see
    // SipInterposition): the port is not opened.
    static constexpr int kGuardNotInPlace = -1001;

    // Listens on the first free port from port (5060 when port <= 0), over UDP (or TCP) and starts the
    // event thread. 0 on success, a negative error otherwise (nothing is left running).
    int init(int port, bool udp);
    // Milliseconds between the CRLF keep-alives sent on each flow to a registrar or proxy (25 s unless
    // set; 0 sends none). Takes effect at the next init.
    void setKeepAliveInterval(int ms) { m_keepAliveMs = ms; }
    int keepAliveInterval() const { return m_keepAliveMs; }
    // Stops the event thread, deletes every account and the stack. Safe when stopped.
    void stop();
    bool isStarted() const { return m_stack != nullptr; }

    // Null while stopped. The caller holds the account-list lock. contactToken: the account's kept
    // Contact token (SipAccount::contactToken); empty: the account makes one.
    SipAccount* addAccount(const SipAccountSettings& settings, const QString& contactToken = QString());
    // First account with this server host, port and user; null when host or user is null.
    SipAccount* findAccount(const QString& host, int port, const QString& user);
    // Holds the account-list lock for its scope (recursive: the SIP thread's own callbacks may take
    // it again). On leaving, the datagram guard learns at once whom the accounts trust now.
    class AccountsLock {
    public:
        explicit AccountsLock(SipUserAgent& userAgent) : m_userAgent(userAgent) {
            m_userAgent.m_accountsLock.lock();
        }
        ~AccountsLock() {
            m_userAgent.publishTrustedSources();
            m_userAgent.m_accountsLock.unlock();
        }
        AccountsLock(const AccountsLock&) = delete;
        AccountsLock& operator=(const AccountsLock&) = delete;

    private:
        SipUserAgent& m_userAgent;
    };
    // The accounts; hold an AccountsLock while using the list.
    const std::list<SipAccount*>& accounts() const { return m_accounts; }
    void unregisterAccount(SipAccount* account);
    void unregisterAll();

    // A local even RTP port for a call stream (RTCP uses the odd port above).
    int allocRtpPort();
    int localPort() const { return m_listenPort; }

    // Event thread only.
    void parseEvent(SipStackContext* stack, const SipEvent& event);
    void runMaintenance();

    // Runs task on the SIP thread with the account-list lock held: at once when called there (the
    // caller then already holds the lock), otherwise queued to the event thread. Dropped when stopped.
    void runOnStackThread(std::function<void()> task);
    bool isStackThread() const;
    SipStackContext* stackContext() const { return m_stack; }
    // The account with this serial number, or null (account-list lock held).
    SipAccount* accountBySerial(int serial) const;
    int nextId() { return ++m_idCounter; }

    // Public address learnt from a registrar (received/rport); empty until then.
    QString masqueradeHost() const;
    int masqueradePort() const;
    void setMasquerade(const QString& host, int port);
    // The local IPv4 address that reaches host, an IPv4 address (for a name or when there is no route:
    // the first non-loopback address, else 127.0.0.1). No DNS query.
    static QString localAddressTowards(const QString& host);
    // The IPv4 addresses of host (itself when it is one). Blocks on DNS: never on the SIP thread and
    // never under the account-list lock.
    static QStringList resolveIPv4(const QString& host);
    // Further addresses whose INVITEs are answered besides the accounts' registrars and proxies.
    void setAllowedSources(const QStringList& addresses);
    // Account-list lock held: whether an INVITE from address may reach an account.
    bool isTrustedSource(const QString& address) const;

    // Stack thread: the account whose password answers the next authentication request.
    void setAuthAccount(SipAccount* account) { m_authAccount = account; }
    SipAccount* authAccount() const { return m_authAccount; }

private:
    friend class SipEventParserThread;
    // SIP thread: takes the account-list lock, or gives up (false) once stop() has begun, so that
    // stop() may be called by a thread that holds the lock.
    bool lockAccountsOnStackThread();
    // Takes an INVITE to the account it is for, or refuses it (403 from a stranger, 404 for a user
    // no account of the sender has).
    void dispatchInvite(const SipEvent& event);
    void refuseInvite(const SipEvent& event, int status);
    // The account of the sender (a registrar or proxy of it, or an allowed host) that the INVITE
    // names; null with the reason in why when there is none.
    SipAccount* findInviteAccount(const SipEvent& event, const SipSource& source, QString* why);
    SipAccount* findAccountByRegisterTid(int tid);
    // Account-list lock held: the guard learns the registrars, proxies and allowed hosts.
    void publishTrustedSources();
    void dispatchCallEvent(const SipEvent& event);
    void answerOutOfDialog(const SipEvent& event, int status);

    std::list<SipAccount*> m_accounts;
    SipRecursiveLocker m_accountsLock;
    std::unique_ptr<SipEventParserThread> m_eventThread;
    SipStackContext* m_stack = nullptr;
    std::atomic<void*> m_stackThreadId{nullptr};
    std::atomic<bool> m_stopping{false};
    // Set while a stop empties the stack's queue of tasks the SIP thread did not get to.
    std::atomic<bool> m_discardTasks{false};
    int m_listenPort = 0;
    int m_keepAliveMs = 25000;  // below the usual 30 s of a NAT's UDP binding
    int m_rtpPortCursor = 35000;
    const int m_rtpPortBase = 35000;
    RDThreadLocker m_rtpPortLock;
    std::atomic<int> m_idCounter{0};
    mutable RDThreadLocker m_masqueradeLock;
    QString m_masqueradeHost;
    int m_masqueradePort = 0;
    SipAccount* m_authAccount = nullptr;
    QStringList m_allowedSources;  // account-list lock
    RDThreadLocker m_postLock;     // guards m_stack against posting while stop() tears it down
};
