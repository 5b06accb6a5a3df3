#pragma once
// The SIP account of a SIP trunk zone: its calls are SipTrunkCalls of the zone.
// Threads: as SipAccount; setZoneId and setZoneSettings with the account-list lock held.

#include <atomic>

#include "sip/SipAccount.h"

class SipTrunkAccount : public SipAccount {
public:
    explicit SipTrunkAccount(SipUserAgent* userAgent) : SipAccount(userAgent) {}
    SipCall* createCall() override;
    int zoneId() const { return m_zoneId.load(); }
    void setZoneId(int id) { m_zoneId.store(id); }
    // The zone's account settings this account registers with (compared on a zone reload).
    const QString& zoneSettings() const { return m_zoneSettings; }
    void setZoneSettings(const QString& settings) { m_zoneSettings = settings; }

private:
    std::atomic<int> m_zoneId{-1};
    QString m_zoneSettings;
};
