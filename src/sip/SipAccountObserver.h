#pragma once
// What a SipChannel reports about its registration and calls. Called on the SIP event thread with
// the channel-list lock held (onCallStopped also on the thread that ends a call); every operation
// defaults to doing nothing.

#include <QString>

#include "sip/SipPayload.h"

class SipChannel;
class SipCall;

class SipChannelObserver {
public:
    virtual ~SipChannelObserver() = default;
    virtual void onNewCall(SipChannel*, SipCall*) {}
    virtual void onCallDeleted(SipChannel*, SipCall*) {}
    virtual void onCallStarted(SipChannel*, SipCall*) {}
    virtual void onCallStopped(SipChannel*, SipCall*) {}
    virtual void onRegisterSuccess(SipChannel*, const QString& /*host*/, int /*port*/,
                                   const QString& /*user*/) {}
    virtual void onRegisterFailure(SipChannel*, const QString&, int, const QString&) {}
    virtual void onUnregisterSuccess(SipChannel*, const QString&, int, const QString&) {}
    virtual void onUnregisterFailure(SipChannel*, const QString&, int, const QString&) {}
    // An INVITE was parsed: the observer decides whether to ring and answer.
    virtual void onCallInvite(SipChannel*, SipCall*, const SipPayloadList& /*audio*/,
                              const SipPayloadList& /*video*/) {}
    virtual void onCallReinvite(SipChannel*, SipCall*) {}
    virtual void onCallNoAnswer(SipChannel*, SipCall*) {}
    virtual void onCallProceeding(SipChannel*, SipCall*) {}
    virtual void onCallRinging(SipChannel*, SipCall*) {}
    virtual void onCallEstablished(SipChannel*, SipCall*) {}
    virtual void onCallClosed(SipChannel*, SipCall*) {}
    virtual void onCallReleased(SipChannel*, SipCall*) {}
    virtual void onCallRedirected(SipChannel*, SipCall*) {}
    virtual void onCallFailure(SipChannel*, SipCall*) {}
    virtual void onCallCancelled(SipChannel*, SipCall*) {}
};
