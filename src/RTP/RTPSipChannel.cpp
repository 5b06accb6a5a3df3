#include "RTPSipChannel.h"

#include "RTPSipCall.h"

SipCall* RTPSipChannel::createCall() {
    return new RTPSipCall(this, zoneId());
}
