#pragma once
// One SIP account: registration with its server, refresh and retry, and the calls that reach it.
// Every operation runs with the user agent's account-list lock held. Event handlers run on the SIP event
// thread; registerServer/unregister/terminateCall may be called from other threads too: their
// messages are then sent by the SIP thread shortly after.

#include <QString>
#include <QStringList>
#include <functional>
#include <list>
#include <memory>

#include "core/RDThread.h"
#include "sip/SipAccountSettings.h"
#include "sip/SipPayload.h"
#include "sip/SipRecursiveLocker.h"

class SipUserAgent;
class SipCall;
class SipAccountObserver;
struct SipEvent;
struct SipAccountStack;

class SipAccount {
public:
    enum State {
        Created = 0,
        Registering = 1,
        Registered = 2,
        Refreshing = 3,
        RegisterFailed = 4,
        Unregistering = 5,
        Unregistered = 6,
        UnregisterFailed = 7
    };

    explicit SipAccount(SipUserAgent* userAgent);
    virtual ~SipAccount();

    // Factory of this account's calls; a derived account returns its own call class.
    virtual SipCall* createCall();

    // Registers (again) with settings; an empty authId becomes the user.
    void registerServer(const SipAccountSettings& settings);
    // Every 10 s: refresh when due, re-send an unanswered REGISTER, start over after a failure.
    void checkRegistration();
    // Ends every call and sends a REGISTER with expiry 0.
    void unregister();

    // Call operations.
    void sendRinging(SipCall* call);
    void sendAnswer(SipCall* call, const SipPayloadList& audioPayloads, const SipPayloadList& videoPayloads);
    void terminateCall(SipCall* call);
    // A final refusal on the call's INVITE; the call is invalid from then on.
    void refuseCall(SipCall* call, int status);
    void startCallMedia(SipCall* call);
    void deleteCall(SipCall* call);

    SipCall* findCall(int cid);
    bool hasNoCalls();
    int callCount();
    // Calls neither ended, refused nor timed out (those are marked invalid).
    int liveCallCount();
    // The calls; hold a CallsLock while using the list.
    const std::list<SipCall*>& calls() const { return m_calls; }
    // Holds the call-list lock for its scope (recursive on its holder's thread).
    class CallsLock {
    public:
        explicit CallsLock(SipAccount& account) : m_guard(account.m_callsLock) {}

    private:
        SipLockGuard m_guard;
    };

    const SipAccountSettings& settings() const { return m_settings; }
    const QString& host() const { return m_settings.host; }
    int port() const { return m_settings.port; }
    const QString& user() const { return m_settings.user; }
    const QString& altName1() const { return m_settings.altName1; }
    const QString& altName2() const { return m_settings.altName2; }
    const QString& authId() const { return m_settings.authId; }
    const QString& password() const { return m_settings.password; }
    const QString& proxyHost() const { return m_settings.proxyHost; }
    int proxyPort() const { return m_settings.proxyPort; }
    int expires() const { return m_settings.expires; }
    int state() const { return m_state.load(); }
    int registrationId() const { return m_registrationId; }
    int authRetries() const { return m_authRetries; }
    int serial() const { return m_serial; }
    SipUserAgent* userAgent() const { return m_userAgent; }
    SipAccountObserver* observer() const { return m_observer; }
    // IPv4 addresses of this account's registrar and proxy, resolved by whoever added the account:
    // INVITEs are taken only from these (account-list lock held).
    const QStringList& trustedSources() const { return m_trustedSources; }
    void setTrustedSources(const QStringList& addresses) { m_trustedSources = addresses; }
    // The secret the Contact we register carries (as its URI parameter "line"): a registrar that routes
    // a call to that Contact copies it into the Request-URI, a forger does not know it. Made at random
    // with the account; the owner sets a kept one before the first REGISTER (account-list lock held).
    const QString& contactToken() const { return m_contactToken; }
    void setContactToken(const QString& token) { m_contactToken = token; }
    // Whether a call from the account's server may also name just the account's user (Request-URI or
    // To) without the token: for a PBX that rewrites the Request-URI (account-list lock held).
    bool takesCallsByUser() const { return m_callsByUser; }
    void setTakesCallsByUser(bool on) { m_callsByUser = on; }
    // A fresh token: 128 random bits as 32 lowercase hexadecimal digits.
    static QString newContactToken();
    // Ends every call whose 200 still waits for its ACK (a lost ACK, or an INVITE nobody will ever
    // acknowledge); returns how many. SIP thread, account-list lock held.
    int endUnacknowledgedCalls();
    // The lifetime the registrar granted in its last 200 (the asked expiry until then).
    int grantedExpires() const { return m_grantedExpires; }
    void setObserver(SipAccountObserver* observer) { m_observer = observer; }

private:
    // The protocol side, driven by the user agent's event thread only.
    friend class SipUserAgent;
    // Stack events.
    void onRegisterSuccess(const SipEvent& event);
    void onRegisterFailure(const SipEvent& event);
    void onCallInvite(const QString& fromUser, const QString& fromDisplayName, const SipEvent& event);
    // A re-INVITE or UPDATE: a new offer moves the media or puts the call on hold.
    void onCallReinvite(SipCall* call, const SipEvent& event);
    void onCallNoAnswer(SipCall* call, const SipEvent& event);
    void onCallProceeding(SipCall* call, const SipEvent& event);
    void onCallRinging(SipCall* call, const SipEvent& event);
    void onCallAnswered(SipCall* call, const SipEvent& event);
    void onCallRedirected(SipCall* call);
    void onCallFailure(SipCall* call, const SipEvent& event);
    void onCallAck(SipCall* call, const SipEvent& event);
    void onCallCancelled(SipCall* call);
    void onCallClosed(SipCall* call);
    void onCallReleased(SipCall* call);

    // The stack is about to be destroyed (SIP thread stopped): the dialogs of the calls go now, the
    // stack would not free one still repeating its 200 for an ACK.
    void dropDialogs();
    // Terminates the calls whose media timed out.
    void terminateInvalidCalls();
    // SIP thread: the REGISTER transaction id this account waits on, and its stack-side state.
    int pendingRegisterTid() const;
    SipAccountStack* stack() const { return m_stack.get(); }

    void sendRegister(bool withChallenge, const SipEvent* challenge);
    // Has the SIP thread send a REGISTER for this account (at once when called on it).
    void postRegister();
    // Runs work for call on the SIP thread: at once when called there, else queued and run only if
    // the account still holds the call then.
    void runForCall(SipCall* call, std::function<void(SipCall*)> work);
    void removeRegistration();
    void stopCallMedia(SipCall* call);
    void terminateInStack(SipCall* call);
    bool parseRemoteSdp(SipCall* call, const SipEvent& event);

    SipUserAgent* m_userAgent;
    std::unique_ptr<SipAccountStack> m_stack;
    int m_serial;
    int m_registrationId = 0;
    int m_authRetries = 0;
    std::list<SipCall*> m_calls;
    SipRecursiveLocker m_callsLock;
    std::atomic<int> m_state{Created};
    SipAccountSettings m_settings;
    int m_grantedExpires = 3600;
    int64_t m_lastRegistered = 0;
    SipAccountObserver* m_observer = nullptr;
    QStringList m_trustedSources;
    QString m_contactToken;
    bool m_callsByUser = false;
};
