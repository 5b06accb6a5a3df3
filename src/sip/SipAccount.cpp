#include "sip/SipAccount.h"

#include <QRandomGenerator>
#include <QUuid>
#include <algorithm>

#include "core/RDLog.h"
#include "sip/SipAccountObserver.h"
#include "sip/SipCall.h"
#include "sip/SipSdp.h"
#include "sip/SipStack.h"
#include "sip/SipUserAgent.h"

namespace {

constexpr int kUnansweredAckMs = 32000;  // 64 * T1: a 200 never acknowledged within this is given up
constexpr int kEndedLingerMs = 40000;    // a call ended in the stack but never released is freed

int serialCounter() {
    static std::atomic<int> counter{0};
    return ++counter;
}

// Answers about credentials: the 401/407 challenges and the 403 refusal.
bool isAuthStatus(int status) {
    return status == 401 || status == 403 || status == 407;
}

QByteArray sipUri(const QString& user, const QString& host, int port) {
    QByteArray uri = "sip:";
    if (!user.isEmpty()) {
        uri += user.toUtf8() + "@";
    }
    return uri + host.toUtf8() + ":" + QByteArray::number(port);
}

// The lifetime a 200 to REGISTER grants: the expires of our Contact, else the Expires header, else
// what was asked.
int grantedLifetime(const SipEvent& event, int asked) {
    if (!event.response) {
        return asked;
    }
    int granted = -1;
    belle_sip_header_contact_t* ours =
        event.request ? belle_sip_message_get_header_by_type(event.request, belle_sip_header_contact_t)
                      : nullptr;
    belle_sip_uri_t* ourUri =
        ours ? belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(ours)) : nullptr;
    for (const bctbx_list_t* item =
             belle_sip_message_get_headers(BELLE_SIP_MESSAGE(event.response), BELLE_SIP_CONTACT);
         item; item = item->next) {
        auto* contact = BELLE_SIP_HEADER_CONTACT(item->data);
        belle_sip_uri_t* uri = belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(contact));
        if (ourUri && uri && belle_sip_uri_equals(ourUri, uri) &&
            belle_sip_header_contact_get_expires(contact) >= 0) {
            granted = belle_sip_header_contact_get_expires(contact);
        }
    }
    if (granted < 0) {
        if (belle_sip_header_expires_t* expires =
                belle_sip_message_get_header_by_type(event.response, belle_sip_header_expires_t)) {
            granted = belle_sip_header_expires_get_expires(expires);
        }
    }
    return granted > 0 ? granted : asked;
}

// The challenge as the stack can answer it, referenced; null when it cannot be. The stack compares a
// challenge's realm and nonce as strings without looking whether they are there, compares an
// algorithm with a missing one in the same way, and leaks what it prepared for an algorithm it cannot
// compute: every challenge must name realm and nonce and an algorithm of MD5 or SHA-256, and one left
// out is written as the MD5 it means.
belle_sip_response_t* answerableChallenge(belle_sip_response_t* response) {
    auto* copy = BELLE_SIP_RESPONSE(belle_sip_object_clone(BELLE_SIP_OBJECT(response)));
    belle_sip_object_ref(copy);
    for (const char* name : {BELLE_SIP_WWW_AUTHENTICATE, BELLE_SIP_PROXY_AUTHENTICATE}) {
        for (const bctbx_list_t* item = belle_sip_message_get_headers(BELLE_SIP_MESSAGE(copy), name); item;
             item = item->next) {
            auto* challenge = BELLE_SIP_OBJECT_IS_INSTANCE_OF(item->data, belle_sip_header_www_authenticate_t)
                                  ? BELLE_SIP_HEADER_WWW_AUTHENTICATE(item->data)
                                  : nullptr;
            if (challenge && !belle_sip_header_www_authenticate_get_algorithm(challenge)) {
                belle_sip_header_www_authenticate_set_algorithm(challenge, "MD5");
            }
            const char* algorithm =
                challenge ? belle_sip_header_www_authenticate_get_algorithm(challenge) : "";
            if (!challenge || !belle_sip_header_www_authenticate_get_realm(challenge) ||
                !belle_sip_header_www_authenticate_get_nonce(challenge) ||
                (qstricmp(algorithm, "MD5") != 0 && qstricmp(algorithm, "SHA-256") != 0)) {
                belle_sip_object_unref(copy);
                return nullptr;
            }
        }
    }
    return copy;
}

}  // namespace

SipAccount::SipAccount(SipUserAgent* userAgent)
    : m_userAgent(userAgent),
      m_stack(std::make_unique<SipAccountStack>()),
      m_serial(serialCounter()),
      m_contactToken(newContactToken()) {
    m_stack->callId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QString SipAccount::newContactToken() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString token;
    for (const quint32 word : words) {
        token += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    }
    return token;
}

SipAccount::~SipAccount() {
    m_observer = nullptr;
    removeRegistration();
    SipLockGuard guard(m_callsLock);
    for (SipCall* call : m_calls) {
        delete call;
    }
    m_calls.clear();
}

SipCall* SipAccount::createCall() {
    return new SipCall(this);
}

int SipAccount::pendingRegisterTid() const {
    return m_stack->pendingTid;
}

void SipAccount::registerServer(const SipAccountSettings& settings) {
    m_settings = settings;
    if (m_settings.authId.isEmpty() && !m_settings.user.isEmpty()) {
        m_settings.authId = m_settings.user;
    }
    m_grantedExpires = m_settings.expires;
    m_authRetries = 0;
    m_state = Registering;
    m_registrationId = m_userAgent->nextId();
    // Every REGISTER of this account keeps the account's Call-ID with a rising CSeq, so the registrar
    // sees one registration being updated (and removed by the expiry-0 REGISTER).
    postRegister();
    if (m_userAgent->isStackThread() && m_userAgent->accountBySerial(m_serial) == nullptr) {
        sendRegister(false, nullptr);  // not listed yet (addAccount on the SIP thread): send directly
    }
}

void SipAccount::postRegister() {
    // By serial: the account may be gone by the time the SIP thread gets to it.
    const int serial = m_serial;
    SipUserAgent* userAgent = m_userAgent;
    m_userAgent->runOnStackThread([userAgent, serial]() {
        if (SipAccount* account = userAgent->accountBySerial(serial)) {
            account->sendRegister(false, nullptr);
        }
    });
}

void SipAccount::runForCall(SipCall* call, std::function<void(SipCall*)> work) {
    if (m_userAgent->isStackThread()) {
        work(call);
        return;
    }
    // By serial and call id: account and call may be gone by the time the SIP thread gets to them.
    const int serial = m_serial;
    const int cid = call->cid();
    SipUserAgent* userAgent = m_userAgent;
    m_userAgent->runOnStackThread([userAgent, serial, cid, work = std::move(work)]() {
        SipAccount* account = userAgent->accountBySerial(serial);
        if (SipCall* target = account ? account->findCall(cid) : nullptr) {
            work(target);
        }
    });
}

void SipAccount::sendRegister(bool answerChallenge, const SipEvent* challenge) {
    SipStackContext* context = m_userAgent->stackContext();
    if (!context || m_registrationId == 0) {
        return;
    }
    // Towards the registrar's resolved address when known: no DNS on the SIP thread.
    const QString localAddress = SipUserAgent::localAddressTowards(
        m_trustedSources.isEmpty() ? m_settings.host : m_trustedSources.first());
    const QString publicHost = m_userAgent->masqueradeHost();
    const int publicPort = m_userAgent->masqueradePort();
    const QByteArray from = sipUri(m_settings.user, m_settings.host, m_settings.port);
    const QByteArray registrar = sipUri(QString(), m_settings.host, m_settings.port);
    const QByteArray contact = !m_settings.contact.isEmpty() ? m_settings.contact.toUtf8()
                               : !publicHost.isEmpty()
                                   ? sipUri(m_settings.user, publicHost, publicPort)
                                   : sipUri(m_settings.user, localAddress, m_userAgent->localPort());
    belle_sip_uri_t* requestUri = belle_sip_uri_parse(registrar.constData());
    belle_sip_header_address_t* contactAddress = belle_sip_header_address_parse(contact.constData());
    belle_sip_header_from_t* fromHeader =
        belle_sip_header_from_create2(from.constData(), BELLE_SIP_RANDOM_TAG);
    belle_sip_header_to_t* toHeader = belle_sip_header_to_create2(from.constData(), nullptr);
    belle_sip_uri_t* contactUri = contactAddress ? belle_sip_header_address_get_uri(contactAddress) : nullptr;
    if (!requestUri || !contactUri || !fromHeader || !toHeader) {
        RDLOG("%s@%s:%d cannot build REGISTER (%s, %s)\n", qPrintable(m_settings.user),
              qPrintable(m_settings.host), m_settings.port, from.constData(), contact.constData());
        return;
    }
    // The same token in every REGISTER (also the expiry-0 one): the registrar keeps one binding.
    belle_sip_parameters_set_parameter(BELLE_SIP_PARAMETERS(contactUri), "line",
                                       m_contactToken.toLatin1().constData());
    belle_sip_header_call_id_t* callId = belle_sip_header_call_id_new();
    belle_sip_header_call_id_set_call_id(callId, m_stack->callId.constData());
    belle_sip_request_t* request = belle_sip_request_create(
        requestUri, "REGISTER", callId, belle_sip_header_cseq_create(++m_stack->cseq, "REGISTER"), fromHeader,
        toHeader, belle_sip_header_via_new(), 70);
    belle_sip_message_add_header(BELLE_SIP_MESSAGE(request),
                                 BELLE_SIP_HEADER(belle_sip_header_contact_create(contactAddress)));
    belle_sip_message_add_header(BELLE_SIP_MESSAGE(request),
                                 BELLE_SIP_HEADER(belle_sip_header_expires_create(m_settings.expires)));
    belle_sip_message_add_header(BELLE_SIP_MESSAGE(request),
                                 belle_sip_header_create("User-Agent", SipStack::userAgent().constData()));
    // Credentials: from the challenge just received, or those cached by earlier challenges.
    belle_sip_response_t* answered = nullptr;
    if (answerChallenge && challenge && challenge->response) {
        answered = answerableChallenge(challenge->response);
        if (!answered) {
            RDLOG("%s@%s:%d challenge without realm, nonce or an algorithm of MD5 or SHA-256, not answered\n",
                  qPrintable(m_settings.user), qPrintable(m_settings.host), m_settings.port);
        }
    }
    m_userAgent->setAuthAccount(this);
    belle_sip_provider_add_authorization(context->provider, request, answered, nullptr, nullptr, nullptr);
    m_userAgent->setAuthAccount(nullptr);
    if (answered) {
        belle_sip_object_unref(answered);
    }
    belle_sip_client_transaction_t* transaction =
        belle_sip_provider_create_client_transaction(context->provider, request);
    m_stack->pendingTid = m_userAgent->nextId();
    belle_sip_transaction_set_application_data(BELLE_SIP_TRANSACTION(transaction),
                                               reinterpret_cast<void*>(intptr_t(m_stack->pendingTid)));
    int result = 0;
    if (!m_settings.proxyHost.isEmpty() && m_settings.proxyPort > 0) {
        belle_sip_uri_t* proxy =
            belle_sip_uri_parse(sipUri(QString(), m_settings.proxyHost, m_settings.proxyPort).constData());
        result = proxy ? belle_sip_client_transaction_send_request_to(transaction, proxy)
                       : belle_sip_client_transaction_send_request(transaction);
    } else {
        result = belle_sip_client_transaction_send_request(transaction);
    }
    if (result != 0) {
        RDLOG("%s@%s:%d send REGISTER failed %d\n", qPrintable(m_settings.user), qPrintable(m_settings.host),
              m_settings.port, result);
    }
}

void SipAccount::removeRegistration() {
    m_registrationId = 0;
    m_stack->pendingTid = 0;  // answers to earlier REGISTERs are ignored from now on
}

void SipAccount::checkRegistration() {
    const int state = m_state.load();
    if (state == Registered) {
        // A fifth into the granted lifetime, but not before the next maintenance.
        const int64_t due = std::max<int64_t>(int64_t(m_grantedExpires) * 200, 10000);
        if (RDThread::steadyMs() - m_lastRegistered > due) {
            m_state = Refreshing;
        }
    }
    if (m_state == Registering || m_state == Refreshing) {
        postRegister();
    } else if (state == RegisterFailed) {
        removeRegistration();
        SipAccountSettings again = m_settings;
        again.contact.clear();
        registerServer(again);
    }
}

void SipAccount::onRegisterSuccess(const SipEvent& event) {
    if (m_state == Unregistering) {
        if (m_observer) {
            m_observer->onUnregisterSuccess(this, m_settings.host, m_settings.port, m_settings.user);
        }
        removeRegistration();
        m_state = Unregistered;
        return;
    }
    RDLOG("%s@%s:%d register success\n", qPrintable(m_settings.user), qPrintable(m_settings.host),
          m_settings.port);
    m_lastRegistered = RDThread::steadyMs();
    m_authRetries = 0;  // each refresh may be challenged afresh
    m_grantedExpires = grantedLifetime(event, m_settings.expires);
    belle_sip_header_via_t* via =
        belle_sip_message_get_header_by_type(event.response, belle_sip_header_via_t);
    const char* received = via ? belle_sip_header_via_get_received(via) : nullptr;
    const int rport = via ? belle_sip_header_via_get_rport(via) : -1;
    belle_sip_header_contact_t* contact =
        event.request ? belle_sip_message_get_header_by_type(event.request, belle_sip_header_contact_t)
                      : nullptr;
    belle_sip_uri_t* contactUri =
        contact ? belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(contact)) : nullptr;
    const QString contactHost =
        contactUri ? QString::fromUtf8(belle_sip_uri_get_host(contactUri)) : QString();
    const QString contactPort = contactUri ? QString::number(belle_sip_uri_get_port(contactUri)) : QString();
    if (received && *received && rport > 0 &&
        (contactHost != QLatin1String(received) || contactPort != QString::number(rport))) {
        const QString publicContact =
            QStringLiteral("sip:%1@%2:%3").arg(m_settings.user, QString::fromUtf8(received)).arg(rport);
        removeRegistration();
        RDLOG("%s@%s:%d set masquerade %s %d\n", qPrintable(m_settings.user), qPrintable(m_settings.host),
              m_settings.port, received, rport);
        m_userAgent->setMasquerade(QString::fromUtf8(received), rport);
        SipAccountSettings masqueraded = m_settings;
        masqueraded.contact = publicContact;
        registerServer(masqueraded);
        return;
    }
    if (m_observer) {
        m_observer->onRegisterSuccess(this, m_settings.host, m_settings.port, m_settings.user);
    }
    m_state = Registered;
}

void SipAccount::onRegisterFailure(const SipEvent& event) {
    if (event.statusCode() == 423 && m_state != Unregistering) {
        // Interval too brief: ask again with the registrar's minimum.
        belle_sip_header_t* header =
            belle_sip_message_get_header(BELLE_SIP_MESSAGE(event.response), "Min-Expires");
        const int minimum =
            header ? QByteArray(belle_sip_header_get_unparsed_value(header)).trimmed().toInt() : 0;
        if (minimum > m_settings.expires) {
            RDLOG("%s@%s:%d expiry %d too brief, registering for %d s\n", qPrintable(m_settings.user),
                  qPrintable(m_settings.host), m_settings.port, m_settings.expires, minimum);
            m_settings.expires = minimum;
            m_grantedExpires = minimum;
            sendRegister(false, nullptr);
            return;
        }
    }
    if (isAuthStatus(event.statusCode()) && m_authRetries <= 3) {
        ++m_authRetries;
        sendRegister(true, &event);
        return;
    }
    removeRegistration();
    if (m_state == Unregistering) {
        if (m_observer) {
            m_observer->onUnregisterFailure(this, m_settings.host, m_settings.port, m_settings.user);
        }
        m_state = UnregisterFailed;
        return;
    }
    RDLOG("%s@%s:%d register failure\n", qPrintable(m_settings.user), qPrintable(m_settings.host),
          m_settings.port);
    if (m_observer) {
        m_observer->onRegisterFailure(this, m_settings.host, m_settings.port, m_settings.user);
    }
    m_state = RegisterFailed;
}

void SipAccount::unregister() {
    {
        SipLockGuard guard(m_callsLock);
        for (SipCall* call : m_calls) {
            call->setInvalid(true);
            stopCallMedia(call);
            terminateInStack(call);
        }
    }
    // Expiry 0 removes the registration; the other names and any learnt Contact go with it.
    SipAccountSettings leaving = m_settings;
    leaving.altName1.clear();
    leaving.altName2.clear();
    leaving.contact.clear();
    leaving.expires = 0;
    registerServer(leaving);
    m_state = Unregistering;
}

void SipAccount::dropDialogs() {
    SipLockGuard guard(m_callsLock);
    for (SipCall* call : m_calls) {
        belle_sip_dialog_t* dialog = call->stack()->dialog;
        if (dialog && belle_sip_dialog_get_state(dialog) != BELLE_SIP_DIALOG_TERMINATED) {
            belle_sip_dialog_set_application_data(dialog, nullptr);
            belle_sip_dialog_delete(dialog);
        }
    }
}

void SipAccount::terminateInvalidCalls() {
    SipLockGuard guard(m_callsLock);
    const int64_t now = RDThread::steadyMs();
    std::vector<SipCall*> stale;
    for (SipCall* call : m_calls) {
        SipCallStack* stack = call->stack();
        if (call->isInvalid() && !stack->ended) {
            RDLOG("call %s %s invalid, terminate\n", qPrintable(call->remoteUser()),
                  qPrintable(call->serverHost()));
            terminateCall(call);
        } else if (stack->answered && !stack->acked && !stack->ended &&
                   now - stack->answeredAtMs > kUnansweredAckMs) {
            RDLOG("call %s %s never acknowledged, terminate\n", qPrintable(call->remoteUser()),
                  qPrintable(call->serverHost()));
            terminateCall(call);
        } else if (stack->ended && now - stack->endedAtMs > kEndedLingerMs) {
            stale.push_back(call);  // the stack never reported the end: free it ourselves
        }
    }
    for (SipCall* call : stale) {
        deleteCall(call);
    }
}

int SipAccount::endUnacknowledgedCalls() {
    SipLockGuard guard(m_callsLock);
    int ended = 0;
    for (SipCall* call : m_calls) {
        const SipCallStack* stack = call->stack();
        if (stack->answered && !stack->acked && !stack->ended && !call->isInvalid()) {
            RDLOG("call %s %s: its 200 was never acknowledged, ended for a new call\n",
                  logSafeText(call->remoteUser()).constData(), qPrintable(call->serverHost()));
            terminateCall(call);
            ++ended;
        }
    }
    return ended;
}

bool SipAccount::parseRemoteSdp(SipCall* call, const SipEvent& event) {
    belle_sip_message_t* message =
        event.response ? BELLE_SIP_MESSAGE(event.response) : BELLE_SIP_MESSAGE(event.request);
    const char* body = message ? belle_sip_message_get_body(message) : nullptr;
    const size_t size = message ? belle_sip_message_get_body_size(message) : 0;
    SipSdpSession sdp;
    if (!body || size == 0 || !SipSdp::parse(QByteArray(body, static_cast<int>(size)), sdp)) {
        return false;
    }
    const SipSdpMedia* audio = SipSdp::activeAudio(sdp);
    const SipSdpMedia* video = sdp.firstMedia("video");
    call->stack()->offer = sdp;
    call->setRemoteMedia(audio ? sdp.connectionOf(*audio) : QString(), audio ? audio->port : 0,
                         video ? sdp.connectionOf(*video) : QString(), video ? video->port : 0);
    call->setRemotePayloads(audio ? SipSdp::payloadsOf(*audio) : SipPayloadList(),
                            video ? SipSdp::payloadsOf(*video) : SipPayloadList());
    return true;
}

void SipAccount::onCallInvite(const QString& fromUser, const QString& fromDisplayName,
                              const SipEvent& event) {
    RDLOG("onCallInvite %s %s\n", logSafeText(fromUser).constData(),
          logSafeText(fromDisplayName).constData());
    std::unique_ptr<SipCall> call(createCall());
    call->setIds(event.cid, event.tid, event.did);
    call->setRemoteParty(fromUser, fromDisplayName, m_settings.host);
    const int audioPort = m_userAgent->allocRtpPort();
    const int videoPort = m_userAgent->allocRtpPort();
    call->setLocalPorts(audioPort, videoPort);
    SipCallStack* stack = call->stack();
    stack->setInvite(event.serverTransaction, event.dialog);
    stack->createdAtMs = RDThread::steadyMs();
    if (belle_sip_header_call_id_t* id =
            belle_sip_message_get_header_by_type(event.request, belle_sip_header_call_id_t)) {
        stack->callId = belle_sip_header_call_id_get_call_id(id);
    }
    const bool offered = parseRemoteSdp(call.get(), event);
    const SipPayloadList remoteAudio = call->remoteAudioPayloads();
    if (!offered || !SipSdp::activeAudio(stack->offer) || remoteAudio.isEmpty() ||
        localAudioPayloads(&remoteAudio).isEmpty()) {
        // No offer, no audio line or no audio codec in common: refuse rather than leave the caller
        // waiting, or answer with media it did not offer.
        RDLOG("invite %s, refused\n", !offered ? "without sdp offer" : "without a common audio codec");
        SipStack::respond(m_userAgent->stackContext(), event.serverTransaction, event.request, 488);
        if (event.dialog) {
            belle_sip_dialog_set_application_data(event.dialog, nullptr);
        }
        return;
    }
    SipCall* raw = call.release();
    if (m_observer) {
        m_observer->onNewCall(this, raw);
        m_observer->onCallInvite(this, raw, raw->remoteAudioPayloads(), SipPayloadList());
    }
    SipLockGuard guard(m_callsLock);
    m_calls.push_back(raw);
    if (stack->finalSent && !stack->answered) {
        deleteCall(raw);  // refused by the observer: nothing of it is kept
    }
}

void SipAccount::onCallReinvite(SipCall* call, const SipEvent& event) {
    SipCallStack* stack = call->stack();
    const char* body = event.request ? belle_sip_message_get_body(BELLE_SIP_MESSAGE(event.request)) : nullptr;
    const size_t size = event.request ? belle_sip_message_get_body_size(BELLE_SIP_MESSAGE(event.request)) : 0;
    SipSdpSession sdp;
    const bool offered = body && size > 0 && SipSdp::parse(QByteArray(body, static_cast<int>(size)), sdp);
    QByteArray answer = stack->localSdp;
    if (const SipSdpMedia* audio = offered ? SipSdp::activeAudio(sdp) : nullptr) {
        // Where the caller's audio now comes from, and whether it sends at all (hold).
        QString direction = QStringLiteral("sendrecv");
        for (const auto& attribute : audio->attributes) {
            if (attribute.first == "sendonly" || attribute.first == "recvonly" ||
                attribute.first == "inactive" || attribute.first == "sendrecv") {
                direction = attribute.first;
            }
        }
        const QString address = sdp.connectionOf(*audio);
        const bool callerSends =
            (direction == "sendrecv" || direction == "sendonly") && address != QLatin1String("0.0.0.0");
        RDLOG("call %s: re-offer %s:%d %s\n", qPrintable(call->remoteUser()), qPrintable(address),
              audio->port, qPrintable(direction));
        call->updateRemoteMedia(address, audio->port, callerSends);
        const QString ours = direction == "sendonly"   ? QStringLiteral("recvonly")
                             : direction == "recvonly" ? QStringLiteral("sendonly")
                             : direction == "inactive" ? QStringLiteral("inactive")
                                                       : QString();
        stack->offer = sdp;
        answer = SipSdp::buildAnswerFor(sdp, stack->localAddress, call->localAudioPort(),
                                        call->localAudioPayloads(), ours);
    } else if (offered) {
        // Audio put on port 0 (or removed): the call's media is not used any more.
        call->updateRemoteMedia(QString(), 0, false);
        answer = SipSdp::buildAnswerFor(sdp, stack->localAddress, call->localAudioPort(), SipPayloadList());
    }
    const bool update = qstrcmp(belle_sip_request_get_method(event.request), "UPDATE") == 0;
    SipStack::respond(m_userAgent->stackContext(), event.serverTransaction, event.request, 200, QByteArray(),
                      update && !offered ? QByteArray() : answer);
    if (m_observer) {
        m_observer->onCallReinvite(this, call);
    }
}

void SipAccount::onCallNoAnswer(SipCall* call, const SipEvent& event) {
    RDLOG("onCallNoAnswer\n");
    if (isAuthStatus(event.statusCode())) {
        return;  // an outgoing call would be retried with credentials here
    }
    if (m_observer) {
        m_observer->onCallNoAnswer(this, call);
    }
}

void SipAccount::onCallProceeding(SipCall* call, const SipEvent& event) {
    RDLOG("onCallProceeding\n");
    if (isAuthStatus(event.statusCode()) || !m_observer) {
        return;
    }
    m_observer->onCallProceeding(this, call);
}

void SipAccount::onCallRinging(SipCall* call, const SipEvent& event) {
    RDLOG("onCallRinging\n");
    if (isAuthStatus(event.statusCode()) || !m_observer) {
        return;
    }
    m_observer->onCallRinging(this, call);
}

// Media that cannot start ends the call; started media makes the call established.
void SipAccount::startCallMedia(SipCall* call) {
    if (call->start() < 0) {
        terminateCall(call);
        return;
    }
    if (m_observer) {
        m_observer->onCallEstablished(this, call);
        m_observer->onCallStarted(this, call);
    }
}

void SipAccount::onCallAnswered(SipCall* call, const SipEvent& event) {
    RDLOG("onCallAnswered\n");
    parseRemoteSdp(call, event);
    startCallMedia(call);
}

void SipAccount::onCallRedirected(SipCall* call) {
    if (m_observer) {
        m_observer->onCallRedirected(this, call);
    }
}

void SipAccount::onCallFailure(SipCall* call, const SipEvent& event) {
    if (isAuthStatus(event.statusCode()) || !m_observer) {
        return;
    }
    m_observer->onCallFailure(this, call);
}

void SipAccount::onCallAck(SipCall* call, const SipEvent&) {
    SipCallStack* stack = call->stack();
    stack->acked = true;
    if (stack->byePending) {
        terminateInStack(call);
        return;
    }
    if (call->hasMedia()) {
        return;
    }
    startCallMedia(call);
}

void SipAccount::onCallCancelled(SipCall* call) {
    SipCallStack* stack = call->stack();
    if (!stack->finalSent && stack->inviteTransaction) {
        call->setInvalid(true);  // gone before it was answered: it no longer holds the account
        SipStack::respond(m_userAgent->stackContext(), stack->inviteTransaction,
                          belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(stack->inviteTransaction)),
                          487);
        stack->finalSent = true;
        stack->ended = true;
        stack->endedAtMs = RDThread::steadyMs();
    }
    if (m_observer) {
        m_observer->onCallCancelled(this, call);
    }
}

void SipAccount::onCallClosed(SipCall* call) {
    if (m_observer) {
        m_observer->onCallClosed(this, call);
    }
    deleteCall(call);
}

void SipAccount::onCallReleased(SipCall* call) {
    if (m_observer) {
        m_observer->onCallReleased(this, call);
    }
    deleteCall(call);
}

void SipAccount::sendRinging(SipCall* call) {
    SipUserAgent* userAgent = m_userAgent;
    runForCall(call, [userAgent](SipCall* target) {
        SipCallStack* stack = target->stack();
        if (stack->finalSent || !stack->inviteTransaction) {
            return;
        }
        belle_sip_request_t* request =
            belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(stack->inviteTransaction));
        SipStack::respond(userAgent->stackContext(), stack->inviteTransaction, request, 180);
    });
}

void SipAccount::sendAnswer(SipCall* call, const SipPayloadList& audioPayloads,
                            const SipPayloadList& videoPayloads) {
    call->setLocalPayloads(audioPayloads, videoPayloads);
    SipUserAgent* userAgent = m_userAgent;
    const QString user = m_settings.user;
    runForCall(call, [userAgent, user](SipCall* target) {
        SipCallStack* stack = target->stack();
        if (stack->finalSent || !stack->inviteTransaction) {
            return;
        }
        QString towards = target->remoteAudioAddress();
        if (towards.isEmpty()) {
            towards = target->serverHost();
        }
        const QString local = SipUserAgent::localAddressTowards(towards);
        const QString publicHost = userAgent->masqueradeHost();
        const QByteArray contact = publicHost.isEmpty()
                                       ? sipUri(user, local, userAgent->localPort())
                                       : sipUri(user, publicHost, userAgent->masqueradePort());
        const SipPayloadList audio = target->localAudioPayloads();
        stack->localAddress = local;
        stack->localSdp = SipSdp::buildAnswerFor(stack->offer, local, target->localAudioPort(), audio);
        belle_sip_request_t* request =
            belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(stack->inviteTransaction));
        SipStack::respond(userAgent->stackContext(), stack->inviteTransaction, request, 200, contact,
                          stack->localSdp);
        stack->finalSent = true;
        stack->answered = true;
        stack->answeredAtMs = RDThread::steadyMs();
    });
}

void SipAccount::stopCallMedia(SipCall* call) {
    if (call->hasMedia()) {
        call->stop();
        if (m_observer) {
            m_observer->onCallStopped(this, call);
        }
    }
}

void SipAccount::terminateInStack(SipCall* call) {
    SipUserAgent* userAgent = m_userAgent;
    runForCall(call, [userAgent](SipCall* target) {
        SipCallStack* stack = target->stack();
        if (stack->ended) {
            return;
        }
        if (!stack->finalSent && stack->inviteTransaction) {
            SipStack::respond(
                userAgent->stackContext(), stack->inviteTransaction,
                belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(stack->inviteTransaction)), 603);
            stack->finalSent = true;
        } else if (stack->dialog && stack->acked) {
            belle_sip_request_t* bye = belle_sip_dialog_create_request(stack->dialog, "BYE");
            if (bye) {
                belle_sip_client_transaction_t* transaction =
                    belle_sip_provider_create_client_transaction(userAgent->stackContext()->provider, bye);
                belle_sip_client_transaction_send_request(transaction);
            }
        } else {
            stack->byePending = true;  // BYE follows the ACK (or the call is released without one)
            return;
        }
        stack->ended = true;
        stack->endedAtMs = RDThread::steadyMs();
    });
}

void SipAccount::refuseCall(SipCall* call, int status) {
    call->setInvalid(true);
    SipUserAgent* userAgent = m_userAgent;
    runForCall(call, [userAgent, status](SipCall* target) {
        SipCallStack* stack = target->stack();
        if (stack->finalSent || !stack->inviteTransaction) {
            return;
        }
        SipStack::respond(userAgent->stackContext(), stack->inviteTransaction,
                          belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(stack->inviteTransaction)),
                          status);
        stack->finalSent = true;
        stack->ended = true;
        stack->endedAtMs = RDThread::steadyMs();
    });
}

void SipAccount::terminateCall(SipCall* call) {
    call->setInvalid(true);
    stopCallMedia(call);
    terminateInStack(call);
}

void SipAccount::deleteCall(SipCall* call) {
    RDLOG("delete call cid = %d\n", call->cid());
    SipLockGuard guard(m_callsLock);
    stopCallMedia(call);
    if (m_observer) {
        m_observer->onCallDeleted(this, call);
    }
    m_calls.remove(call);
    delete call;
}

SipCall* SipAccount::findCall(int cid) {
    if (cid == 0) {
        return nullptr;
    }
    SipLockGuard guard(m_callsLock);
    for (SipCall* call : m_calls) {
        if (call->cid() == cid) {
            return call;
        }
    }
    return nullptr;
}

bool SipAccount::hasNoCalls() {
    SipLockGuard guard(m_callsLock);
    return m_calls.empty();
}

int SipAccount::callCount() {
    SipLockGuard guard(m_callsLock);
    return static_cast<int>(m_calls.size());
}

int SipAccount::liveCallCount() {
    SipLockGuard guard(m_callsLock);
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(),
                                          [](const SipCall* call) { return !call->isInvalid(); }));
}
