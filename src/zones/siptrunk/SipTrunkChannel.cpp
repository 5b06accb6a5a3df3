#include "zones/siptrunk/SipTrunkChannel.h"

#include "zones/siptrunk/SipTrunkCall.h"

SipCall* SipTrunkChannel::createCall() {
    return new SipTrunkCall(this, zoneId());
}
