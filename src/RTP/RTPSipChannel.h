#pragma once
// The SIP account of a SIP trunk zone: its calls are RTPSipCalls of the zone.
// Threads: as SipChannel; setZoneId with the channel-list lock held.

#include <atomic>

#include "SipChannel.h"

class RTPSipChannel : public SipChannel {
public:
    explicit RTPSipChannel(SipManager* manager) : SipChannel(manager) {}
    SipCall* createCall() override;
    int zoneId() const { return m_zoneId.load(); }
    void setZoneId(int id) { m_zoneId.store(id); }

private:
    std::atomic<int> m_zoneId{-1};
};
