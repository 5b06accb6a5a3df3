/*
 * Connects belle-sip's listener callbacks to SipUserAgent. Each request, REGISTER answer, REGISTER
 * timeout or I/O error, and terminated call dialog becomes a SipEvent passed to parseEvent. Call
 * and transaction ids travel as integers in the dialog's and transaction's application data.
 * create builds the stack, listening point, provider and listener in that order and attaches the
 * datagram guard to the port; destroy releases them in reverse and accepts a partly built context.
 * respond builds answers carrying our User-Agent and, when given, a Contact and an SDP body.
 */
#include "sip/SipStack.h"

#include <algorithm>
#include <cerrno>

#include "core/RDLog.h"
#include "core/RDThread.h"
#include "sip/SipAccount.h"
#include "sip/SipDatagramGuard.h"
#include "sip/SipLibraryLog.h"
#include "sip/SipRequestPolicy.h"
#include "sip/SipUserAgent.h"

// Clearing the dialog's application data before the unref makes any later termination of that
// dialog read cid 0, so onDialogTerminated raises no CallReleased for a call that is gone.
SipCallStack::~SipCallStack() {
    if (dialog) {
        belle_sip_dialog_set_application_data(dialog, nullptr);
        belle_sip_object_unref(dialog);
    }
    if (inviteTransaction) {
        belle_sip_object_unref(inviteTransaction);
    }
}

// The new objects are referenced before the old ones are released, so passing the transaction or
// dialog already held never lets its count reach zero in between.
void SipCallStack::setInvite(belle_sip_server_transaction_t* transaction, belle_sip_dialog_t* newDialog) {
    if (transaction) {
        belle_sip_object_ref(transaction);
    }
    if (newDialog) {
        belle_sip_object_ref(newDialog);
    }
    if (inviteTransaction) {
        belle_sip_object_unref(inviteTransaction);
    }
    if (dialog) {
        belle_sip_object_unref(dialog);
    }
    inviteTransaction = transaction;
    dialog = newDialog;
}

namespace {

SipUserAgent* userAgentOf(void* user) {
    return static_cast<SipUserAgent*>(user);
}

// The cid is stored as a pointer-sized integer. 0 (null dialog, no data, or data cleared by
// refuseInvite or ~SipCallStack) means no call owns the dialog.
int dialogCid(belle_sip_dialog_t* dialog) {
    return dialog
               ? static_cast<int>(reinterpret_cast<intptr_t>(belle_sip_dialog_get_application_data(dialog)))
               : 0;
}

// Returns 0 for a null transaction or one without data; findAccountByRegisterTid matches no
// account for 0.
int transactionTid(belle_sip_transaction_t* transaction) {
    return transaction ? static_cast<int>(reinterpret_cast<intptr_t>(
                             belle_sip_transaction_get_application_data(transaction)))
                       : 0;
}

SipStackContext* contextOf(SipUserAgent* userAgent) {
    return userAgent->stackContext();
}

void onRequest(void* user, const belle_sip_request_event_t* requestEvent) {
    SipUserAgent* userAgent = userAgentOf(user);
    SipStackContext* context = contextOf(userAgent);
    if (!context) {
        return;
    }
    SipEvent event;
    event.request = belle_sip_request_event_get_request(requestEvent);
    event.dialog = belle_sip_request_event_get_dialog(requestEvent);
    const QByteArray method = belle_sip_request_get_method(event.request);
    event.text = method;
    event.cid = dialogCid(event.dialog);
    // ACK gets no server transaction and no answer, so it is dispatched before one is created.
    if (method == "ACK") {
        if (!event.dialog) {
            return;  // an ACK outside any dialog needs no answer
        }
        event.type = SipEventType::CallAck;
        userAgent->parseEvent(context, event);
        return;
    }
    // Every other request needs a server transaction to be answered; without one it is dropped
    // unanswered.
    event.serverTransaction = belle_sip_provider_create_server_transaction(context->provider, event.request);
    if (!event.serverTransaction) {
        return;
    }
    // A policy refusal is answered here, before an id is spent and before the user agent sees the
    // request.
    if (belle_sip_response_t* refusal = SipRequestPolicy::refusal(event.request)) {
        belle_sip_server_transaction_send_response(event.serverTransaction, refusal);
        return;
    }
    event.tid = userAgent->nextId();
    if (method == "INVITE") {
        // An INVITE inside a confirmed dialog is a re-INVITE. Otherwise a new dialog is created
        // and tagged with a fresh cid, so three nextId calls supply tid, cid and did in turn.
        if (event.dialog && belle_sip_dialog_get_state(event.dialog) == BELLE_SIP_DIALOG_CONFIRMED) {
            event.type = SipEventType::CallReinvite;
        } else {
            event.dialog = belle_sip_provider_create_dialog(context->provider,
                                                            BELLE_SIP_TRANSACTION(event.serverTransaction));
            if (!event.dialog) {
                RDLOG("cannot create a dialog for the INVITE, refused\n");
                SipStack::respond(context, event.serverTransaction, event.request, 400);
                return;
            }
            event.cid = userAgent->nextId();
            event.did = userAgent->nextId();
            belle_sip_dialog_set_application_data(event.dialog, reinterpret_cast<void*>(intptr_t(event.cid)));
            event.type = SipEventType::CallInvite;
        }
    } else if (method == "BYE") {
        // A BYE whose dialog belongs to no call gets 481. A known one is answered 200 here,
        // leaving the user agent only the teardown.
        if (!event.dialog || event.cid == 0) {
            SipStack::respond(context, event.serverTransaction, event.request, 481);
            return;
        }
        SipStack::respond(context, event.serverTransaction, event.request, 200);
        event.type = SipEventType::CallClosed;
    } else if (method == "CANCEL") {
        // CANCEL is answered 200 whether or not a call matches; dispatchCallEvent ignores it when
        // none does.
        SipStack::respond(context, event.serverTransaction, event.request, 200);
        event.type = SipEventType::CallCancelled;
    } else if (method == "UPDATE" && event.dialog && event.cid != 0) {
        event.type = SipEventType::CallReinvite;
    } else if (event.dialog && event.cid != 0) {
        event.type = SipEventType::CallMessageNew;
    } else {
        event.type = SipEventType::MessageNew;
    }
    userAgent->parseEvent(context, event);
}

void onResponse(void* user, const belle_sip_response_event_t* responseEvent) {
    SipUserAgent* userAgent = userAgentOf(user);
    SipStackContext* context = contextOf(userAgent);
    belle_sip_client_transaction_t* transaction =
        belle_sip_response_event_get_client_transaction(responseEvent);
    if (!context || !transaction) {
        return;
    }
    SipEvent event;
    event.response = belle_sip_response_event_get_response(responseEvent);
    event.request = belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(transaction));
    const int status = event.statusCode();
    const QByteArray method = belle_sip_transaction_get_method(BELLE_SIP_TRANSACTION(transaction));
    event.text = method + " " + QByteArray::number(status);
    // Only final REGISTER answers become events. For example, 180 is dropped, 200 gives
    // RegistrationSuccess, and 403 gives RegistrationFailure (status >= 300).
    if (method != "REGISTER" || status < 200) {
        return;  // answers to our BYEs and provisional answers need no handling
    }
    event.tid = transactionTid(BELLE_SIP_TRANSACTION(transaction));
    event.type = status < 300 ? SipEventType::RegistrationSuccess : SipEventType::RegistrationFailure;
    userAgent->parseEvent(context, event);
}

// A REGISTER that ends without any answer is reported as a failure, so the account's pending
// registration is still settled; why is appended to the event text. Other methods are ignored.
void registerFailedWithoutAnswer(SipUserAgent* userAgent, belle_sip_client_transaction_t* transaction,
                                 const char* why) {
    SipStackContext* context = contextOf(userAgent);
    if (!context || !transaction) {
        return;
    }
    if (qstrcmp(belle_sip_transaction_get_method(BELLE_SIP_TRANSACTION(transaction)), "REGISTER") != 0) {
        return;
    }
    SipEvent event;
    event.type = SipEventType::RegistrationFailure;
    event.tid = transactionTid(BELLE_SIP_TRANSACTION(transaction));
    event.request = belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(transaction));
    event.text = QByteArray("REGISTER ") + why;
    userAgent->parseEvent(context, event);
}

void onTimeout(void* user, const belle_sip_timeout_event_t* timeoutEvent) {
    registerFailedWithoutAnswer(userAgentOf(user),
                                belle_sip_timeout_event_get_client_transaction(timeoutEvent), "timeout");
}

void onIoError(void* user, const belle_sip_io_error_event_t* ioEvent) {
    belle_sip_object_t* source = belle_sip_io_error_event_get_source(ioEvent);
    // Only I/O errors raised on a client transaction can belong to a REGISTER; other sources are
    // ignored.
    if (source && BELLE_SIP_OBJECT_IS_INSTANCE_OF(source, belle_sip_client_transaction_t)) {
        registerFailedWithoutAnswer(userAgentOf(user), BELLE_SIP_CLIENT_TRANSACTION(source), "io error");
    }
}

void onTransactionTerminated(void*, const belle_sip_transaction_terminated_event_t*) {}

void onDialogTerminated(void* user, const belle_sip_dialog_terminated_event_t* dialogEvent) {
    SipUserAgent* userAgent = userAgentOf(user);
    SipStackContext* context = contextOf(userAgent);
    belle_sip_dialog_t* dialog = belle_sip_dialog_terminated_event_get_dialog(dialogEvent);
    const int cid = dialogCid(dialog);
    // Dialogs owned by no call, such as those of refused INVITEs, produce no event.
    if (!context || cid == 0) {
        return;
    }
    SipEvent event;
    event.type = SipEventType::CallReleased;
    event.cid = cid;
    event.dialog = dialog;
    event.text = "dialog terminated";
    userAgent->parseEvent(context, event);
}

void onAuthRequested(void* user, belle_sip_auth_event_t* authEvent) {
    SipAccount* account = userAgentOf(user)->authAccount();
    // Only HTTP digest challenges are answered, and only when authAccount yields an account;
    // otherwise the event gets no credentials.
    if (!account || belle_sip_auth_event_get_mode(authEvent) != BELLE_SIP_AUTH_MODE_HTTP_DIGEST) {
        return;
    }
    // The digest answers for the authentication user (the account name unless one is set).
    const QByteArray name = account->user().toUtf8();
    // The UTF-8 copies are held in locals so their buffers stay valid through the setter calls.
    const QByteArray authId = account->authId().toUtf8();
    belle_sip_auth_event_set_username(authEvent, name.constData());
    belle_sip_auth_event_set_userid(authEvent, authId.constData());
    // The temporary QByteArray lives until the end of this full expression, which covers the
    // setter call.
    belle_sip_auth_event_set_passwd(authEvent, account->password().toUtf8().constData());
}

}  // namespace

namespace SipStack {

QByteArray userAgent() {
    return QByteArrayLiteral("TSIP");
}

void routeLibraryLogs() {
    SipLibraryLog::install();
}

SipStackContext* create(SipUserAgent* userAgent, int port, bool udp, int keepAliveMs, int* error) {
    routeLibraryLogs();
    // Frees the library's temporary objects created while building the stack, as this runs outside
    // the main loop.
    SipObjectPool pool;
    auto* context = new SipStackContext;
    context->stack = belle_sip_stack_new(nullptr);
    if (!context->stack) {
        // *error is -ENOMEM when the stack cannot be made and -EADDRINUSE when the listening point
        // cannot; it is 0 on success.
        delete context;
        *error = -ENOMEM;
        return nullptr;
    }
    // Listens on every IPv4 address, over UDP or TCP as asked.
    context->listeningPoint =
        belle_sip_stack_create_listening_point(context->stack, "0.0.0.0", port, udp ? "UDP" : "TCP");
    if (!context->listeningPoint) {
        *error = -EADDRINUSE;
        // destroy releases only the members already set, here the stack alone.
        destroy(context);
        return nullptr;
    }
    // Per-peer state of the stack lives only while the peer talks; the CRLF keep-alives that keep NAT
    // bindings towards the registrars open are the guard's (the stack's own go to every peer that
    // ever sent a datagram, and keep that peer's state alive for ever).
    belle_sip_stack_set_inactive_transport_timeout(context->stack, SipDatagramGuard::kIdleChannelSeconds);
    context->provider = belle_sip_stack_create_provider(context->stack, context->listeningPoint);
    belle_sip_listener_callbacks_t callbacks{};
    callbacks.process_request_event = onRequest;
    callbacks.process_response_event = onResponse;
    callbacks.process_timeout = onTimeout;
    callbacks.process_io_error = onIoError;
    callbacks.process_transaction_terminated = onTransactionTerminated;
    callbacks.process_dialog_terminated = onDialogTerminated;
    callbacks.process_auth_requested = onAuthRequested;
    // The user agent becomes the user data that each callback casts back through userAgentOf.
    context->listener = belle_sip_listener_create_from_callbacks(&callbacks, userAgent);
    belle_sip_provider_add_sip_listener(context->provider, context->listener);
    // A negative keep-alive interval is clamped to 0.
    SipDatagramGuard::attach(context->mainLoop(), port, std::max(0, keepAliveMs));
    *error = 0;
    return context;
}

void destroy(SipStackContext* context) {
    if (!context) {
        return;
    }
    SipObjectPool pool;
    if (context->listeningPoint) {
        // The guard is detached by the port it was attached to, read back from the listening point
        // while it still exists.
        SipDatagramGuard::detach(belle_sip_listening_point_get_port(context->listeningPoint));
    }
    // The listener is removed from the provider before the provider and the stack are released.
    if (context->provider && context->listener) {
        belle_sip_provider_remove_sip_listener(context->provider, context->listener);
    }
    if (context->listener) {
        belle_sip_object_unref(context->listener);
    }
    if (context->provider) {
        belle_sip_object_unref(context->provider);
    }
    if (context->stack) {
        belle_sip_object_unref(context->stack);
    }
    delete context;
}

void respond(SipStackContext* context, belle_sip_server_transaction_t* transaction,
             belle_sip_request_t* request, int status, const QByteArray& contact, const QByteArray& sdp) {
    // Without a context or a request nothing is sent.
    if (!context || !request) {
        return;
    }
    belle_sip_response_t* response = belle_sip_response_create_from_request(request, status);
    belle_sip_message_add_header(BELLE_SIP_MESSAGE(response),
                                 belle_sip_header_create("User-Agent", userAgent().constData()));
    if (!contact.isEmpty()) {
        // A Contact that does not parse is left out; the response is still sent without it.
        if (belle_sip_header_address_t* address = belle_sip_header_address_parse(contact.constData())) {
            belle_sip_message_add_header(BELLE_SIP_MESSAGE(response),
                                         BELLE_SIP_HEADER(belle_sip_header_contact_create(address)));
        }
    }
    // An SDP body is labelled application/sdp and sent with its exact byte length.
    if (!sdp.isEmpty()) {
        belle_sip_message_add_header(
            BELLE_SIP_MESSAGE(response),
            BELLE_SIP_HEADER(belle_sip_header_content_type_create("application", "sdp")));
        belle_sip_message_set_body(BELLE_SIP_MESSAGE(response), sdp.constData(), sdp.size());
    }
    // Without a server transaction, the response goes out statelessly through the provider.
    if (transaction) {
        belle_sip_server_transaction_send_response(transaction, response);
    } else {
        belle_sip_provider_send_response(context->provider, response);
    }
}

}  // namespace SipStack
