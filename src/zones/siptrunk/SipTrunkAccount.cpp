#include "zones/siptrunk/SipTrunkAccount.h"

#include "zones/siptrunk/SipTrunkCall.h"

SipCall* SipTrunkChannel::createCall() {
    return new SipTrunkCall(this, zoneId());
}
