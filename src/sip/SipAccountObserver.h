#pragma once
// What a SipAccount reports about its registration and calls. Called on the SIP event thread with
// the account-list lock held (onCallStopped also on the thread that ends a call); every operation
// defaults to doing nothing.

#include <QString>

#include "sip/SipPayload.h"

class SipAccount;
class SipCall;

class SipAccountObserver {
public:
    virtual ~SipAccountObserver() = default;
    virtual void onNewCall(SipAccount*, SipCall*) {}
    virtual void onCallDeleted(SipAccount*, SipCall*) {}
    virtual void onCallStarted(SipAccount*, SipCall*) {}
    virtual void onCallStopped(SipAccount*, SipCall*) {}
    virtual void onRegisterSuccess(SipAccount*, const QString& /*host*/, int /*port*/,
                                   const QString& /*user*/) {}
    virtual void onRegisterFailure(SipAccount*, const QString&, int, const QString&) {}
    virtual void onUnregisterSuccess(SipAccount*, const QString&, int, const QString&) {}
    virtual void onUnregisterFailure(SipAccount*, const QString&, int, const QString&) {}
    // An INVITE was parsed: the observer decides whether to ring and answer.
    virtual void onCallInvite(SipAccount*, SipCall*, const SipPayloadList& /*audio*/,
                              const SipPayloadList& /*video*/) {}
    virtual void onCallReinvite(SipAccount*, SipCall*) {}
    virtual void onCallNoAnswer(SipAccount*, SipCall*) {}
    virtual void onCallProceeding(SipAccount*, SipCall*) {}
    virtual void onCallRinging(SipAccount*, SipCall*) {}
    virtual void onCallEstablished(SipAccount*, SipCall*) {}
    virtual void onCallClosed(SipAccount*, SipCall*) {}
    virtual void onCallReleased(SipAccount*, SipCall*) {}
    virtual void onCallRedirected(SipAccount*, SipCall*) {}
    virtual void onCallFailure(SipAccount*, SipCall*) {}
    virtual void onCallCancelled(SipAccount*, SipCall*) {}
};
