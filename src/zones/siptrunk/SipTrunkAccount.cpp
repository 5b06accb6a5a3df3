#include "zones/siptrunk/SipTrunkAccount.h"

#include "zones/siptrunk/SipTrunkCall.h"

SipCall* SipTrunkAccount::createCall() {
    return new SipTrunkCall(this, zoneId());
}
