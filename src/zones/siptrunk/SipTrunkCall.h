#pragma once
// A call of a SIP trunk zone's account: it knows the zone it is heard on.
// Threads: as SipCall.

#include "sip/SipCall.h"

class SipTrunkCall : public SipCall {
public:
    SipTrunkCall(SipAccount* account, int zoneId) : SipCall(account), m_zoneId(zoneId) {}
    int zoneId() const { return m_zoneId; }

private:
    int m_zoneId;
};
