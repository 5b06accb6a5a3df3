#pragma once
// Root of the SIP user agent: one SIP stack listening on one port, the list of accounts (channels),
// local RTP ports for calls, and the event thread that dispatches stack events and runs the 10 s
// maintenance. init/stop: the owner's thread. lockChannels/findChannel/addChannel/unregister*: any
// thread. The stack itself is touched only by the event thread; other threads post work to it.

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <list>
#include <memory>

#include "core/RDThread.h"
#include "sip/RDBaseObject.h"
#include "sip/SipRecursiveLocker.h"

class SipChannel;
class SipManager;
struct SipEvent;
struct SipStackContext;

// Where a request came from: the sender's address and port.
struct SipSource {
    QString address;
    int port = 0;
};

class SipEventParserThread : public RDThread {
public:
    SipEventParserThread(SipManager* manager, SipStackContext* stack);
    void stop() override;

protected:
    void run() override;

private:
    SipManager* m_manager;
    SipStackContext* m_stack;
};

class SipManager : public RDBaseObject {
public:
    SipManager();
    ~SipManager() override;

    // Factory of channels; a derived manager returns its own channel class.
    virtual SipChannel* createChannel();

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
    // Stops the event thread, deletes every channel and the stack. Safe when stopped.
    void stop();
    bool isStarted() const { return m_stack != nullptr; }

    // Null while stopped. The caller holds the channel-list lock. contactToken: the account's kept
    // Contact token (SipChannel::contactToken); empty: the channel makes one.
    SipChannel* addChannel(const QString& host, int port, const QString& user, const QString& altName1,
                           const QString& altName2, const QString& authId, const QString& password,
                           int expires, const QString& proxyHost, int proxyPort,
                           const QString& contactToken = QString());
    // First channel with this server host, port and user; null when host or user is null.
    SipChannel* findChannel(const QString& host, int port, const QString& user);
    void lockChannels() { m_channelsLock.lock(); }
    // The guard learns at once whom the channels trust now.
    void unlockChannels() {
        publishTrustedSources();
        m_channelsLock.unlock();
    }
    // The channels; hold lockChannels() while using the list.
    const std::list<SipChannel*>& channels() const { return m_channels; }
    void unregisterChannel(SipChannel* channel);
    void unregisterAll();

    // A local even RTP port for a call stream (RTCP uses the odd port above).
    int allocRtpPort();
    int localPort() const { return m_listenPort; }

    // Event thread only.
    void parseEvent(SipStackContext* stack, const SipEvent& event);
    void runMaintenance();

    // Runs task on the SIP thread with the channel-list lock held: at once when called there (the
    // caller then already holds the lock), otherwise queued to the event thread. Dropped when stopped.
    void runOnStackThread(std::function<void()> task);
    bool isStackThread() const;
    SipStackContext* stackContext() const { return m_stack; }
    // The channel with this serial number, or null (channel-list lock held).
    SipChannel* channelBySerial(int serial) const;
    int nextId() { return ++m_idCounter; }

    // Public address learnt from a registrar (received/rport); empty until then.
    QString masqueradeHost() const;
    int masqueradePort() const;
    void setMasquerade(const QString& host, int port);
    // The local IPv4 address that reaches host, an IPv4 address (for a name or when there is no route:
    // the first non-loopback address, else 127.0.0.1). No DNS query.
    static QString localAddressTowards(const QString& host);
    // The IPv4 addresses of host (itself when it is one). Blocks on DNS: never on the SIP thread and
    // never under the channel-list lock.
    static QStringList resolveIPv4(const QString& host);
    // Further addresses whose INVITEs are answered besides the accounts' registrars and proxies.
    void setAllowedSources(const QStringList& addresses);
    // Channel-list lock held: whether an INVITE from address may reach a channel.
    bool isTrustedSource(const QString& address) const;

    // Stack thread: the channel whose password answers the next authentication request.
    void setAuthChannel(SipChannel* channel) { m_authChannel = channel; }
    SipChannel* authChannel() const { return m_authChannel; }

private:
    friend class SipEventParserThread;
    // SIP thread: takes the channel-list lock, or gives up (false) once stop() has begun, so that
    // stop() may be called by a thread that holds the lock.
    bool lockChannelsOnStackThread();
    // Takes an INVITE to the account it is for, or refuses it (403 from a stranger, 404 for a user
    // no account of the sender has).
    void dispatchInvite(const SipEvent& event);
    void refuseInvite(const SipEvent& event, int status);
    // The account of the sender (a registrar or proxy of it, or an allowed host) that the INVITE
    // names; null with the reason in why when there is none.
    SipChannel* findInviteChannel(const SipEvent& event, const SipSource& source, QString* why);
    SipChannel* findChannelByRegisterTid(int tid);
    // Channel-list lock held: the guard learns the registrars, proxies and allowed hosts.
    void publishTrustedSources();
    void dispatchCallEvent(const SipEvent& event);
    void answerOutOfDialog(const SipEvent& event, int status);

    std::list<SipChannel*> m_channels;
    SipRecursiveLocker m_channelsLock;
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
    SipChannel* m_authChannel = nullptr;
    QStringList m_allowedSources;  // channel-list lock
    RDThreadLocker m_postLock;     // guards m_stack against posting while stop() tears it down
};
