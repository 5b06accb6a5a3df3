#include "zones/siptrunk/SipTrunkChannel.h"

#include "zones/siptrunk/SipTrunkCall.h"

SipCall* RTPSipChannel::createCall() {
    return new RTPSipCall(this, zoneId());
}
