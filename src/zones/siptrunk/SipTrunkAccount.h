#pragma once
// The SIP account of a SIP trunk zone: its calls are SipTrunkCalls of the zone.
// Threads: as SipChannel; setZoneId and setSettings with the channel-list lock held.

#include <atomic>

#include "sip/SipAccount.h"

class SipTrunkChannel : public SipChannel {
public:
    explicit SipTrunkChannel(SipManager* manager) : SipChannel(manager) {}
    SipCall* createCall() override;
    int zoneId() const { return m_zoneId.load(); }
    void setZoneId(int id) { m_zoneId.store(id); }
    // The zone's account settings this channel registers with (compared on a zone reload).
    const QString& settings() const { return m_settings; }
    void setSettings(const QString& settings) { m_settings = settings; }

private:
    std::atomic<int> m_zoneId{-1};
    QString m_settings;
};
