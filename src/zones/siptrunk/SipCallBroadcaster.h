#pragma once
// A SIP trunk zone started by a call: one reader that carries the call of the zone's account.
// Threads: as ZoneBroadcaster.

#include <QString>

#include "zones/broadcast/ZoneBroadcaster.h"

class SipCallBroadcaster : public ZoneBroadcaster {
public:
    SipCallBroadcaster() = default;
    ~SipCallBroadcaster() override;

    // Port and expiry as stored in the zone: text that is not a positive number gives 5060 and 3600.
    void setSipParams(const QString& server, const QString& port, const QString& account,
                      const QString& password, const QString& name, const QString& expiry);
    QString server() const { return m_server; }
    int port() const { return m_port; }
    QString account() const { return m_account; }

    // -1 when the account has no single call to carry.
    int start(const QString& multicastIp, int port) override;

private:
    QString m_server;
    int m_port = 5060;
    QString m_account, m_password, m_name;
    int m_expiry = 3600;
};
