#pragma once
// Private glue between the user agent and belle-sip: the stack context, the events handed to
// SipUserAgent::parseEvent, and the stack-side state of accounts and calls. SIP thread only, except
// creation and destruction of the context while no event thread runs.

#include <belle-sip/belle-sip.h>

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "sip/SipSdp.h"

class SipUserAgent;

enum class SipEventType {
    RegistrationSuccess = 1,
    RegistrationFailure,
    CallInvite,
    CallReinvite,
    CallNoAnswer,
    CallProceeding,
    CallRinging,
    CallAnswered,
    CallRedirected,
    CallRequestFailure,
    CallServerFailure,
    CallGlobalFailure,
    CallAck,
    CallCancelled,
    CallMessageNew,
    CallClosed,
    CallReleased,
    MessageNew,
    Other
};

// One stack event. Pointers are borrowed from belle-sip for the duration of the dispatch.
struct SipEvent {
    SipEventType type = SipEventType::Other;
    int tid = 0, did = 0, rid = 0, cid = 0, sid = 0, nid = 0;
    QByteArray text;
    belle_sip_request_t* request = nullptr;
    belle_sip_response_t* response = nullptr;
    belle_sip_server_transaction_t* serverTransaction = nullptr;
    belle_sip_dialog_t* dialog = nullptr;

    int statusCode() const { return response ? belle_sip_response_get_status_code(response) : 0; }
};

struct SipStackContext {
    belle_sip_stack_t* stack = nullptr;
    belle_sip_listening_point_t* listeningPoint = nullptr;
    belle_sip_provider_t* provider = nullptr;
    belle_sip_listener_t* listener = nullptr;
    belle_sip_main_loop_t* mainLoop() const { return belle_sip_stack_get_main_loop(stack); }
};

// Registration state kept for an account between its REGISTER transactions.
struct SipAccountStack {
    QByteArray callId;
    unsigned cseq = 0;
    int pendingTid = 0;  // the REGISTER transaction whose answer counts; older ones are ignored
};

// The INVITE transaction and dialog of a call.
struct SipCallStack {
    SipCallStack() = default;
    ~SipCallStack();
    SipCallStack(const SipCallStack&) = delete;
    SipCallStack& operator=(const SipCallStack&) = delete;
    void setInvite(belle_sip_server_transaction_t* transaction, belle_sip_dialog_t* dialog);

    belle_sip_server_transaction_t* inviteTransaction = nullptr;  // referenced
    belle_sip_dialog_t* dialog = nullptr;                         // referenced
    QByteArray callId;
    QByteArray localSdp;     // the last answer, repeated for a re-INVITE
    SipSdpSession offer;     // the caller's offer, whose m= lines the answer mirrors
    QString localAddress;    // of our media, as answered
    bool finalSent = false;  // a final answer went out on the INVITE
    bool answered = false;   // ... and it was 200
    bool acked = false;
    bool byePending = false;  // hang up as soon as the dialog allows a BYE
    bool ended = false;       // BYE or a refusal went out
    int64_t answeredAtMs = 0;
    int64_t endedAtMs = 0;
    int64_t createdAtMs = 0;
};

// Frees belle-sip's temporary objects created in this scope (outside the main loop).
class SipObjectPool {
public:
    SipObjectPool() : m_pool(belle_sip_object_pool_push()) {}
    ~SipObjectPool() { belle_sip_object_unref(m_pool); }
    SipObjectPool(const SipObjectPool&) = delete;
    SipObjectPool& operator=(const SipObjectPool&) = delete;

private:
    belle_sip_object_pool_t* m_pool;
};

namespace SipStack {
// Creates the stack listening on port, with CRLF keep-alives every keepAliveMs (none for 0); null
// (and *error < 0) when it cannot.
SipStackContext* create(SipUserAgent* userAgent, int port, bool udp, int keepAliveMs, int* error);
void destroy(SipStackContext* context);
// A response to a request of the event's server transaction (or a new one), with our Contact when asked.
void respond(SipStackContext* context, belle_sip_server_transaction_t* transaction,
             belle_sip_request_t* request, int status, const QByteArray& contact = QByteArray(),
             const QByteArray& sdp = QByteArray());
QByteArray userAgent();
// From the first call on, belle-sip's warnings and errors (its SDP parser's among them) go to our log.
void routeLibraryLogs();
}  // namespace SipStack
