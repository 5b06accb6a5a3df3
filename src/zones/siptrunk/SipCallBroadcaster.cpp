#include "zones/siptrunk/SipCallBroadcaster.h"

#include "zones/ZoneRecord.h"
#include "zones/siptrunk/SipCallSource.h"

SipCallBroadcaster::~SipCallBroadcaster() {
    stop();
}

void SipCallBroadcaster::setSipParams(const QString& server, const QString& port, const QString& account,
                                      const QString& password, const QString& name, const QString& expiry) {
    m_server = server;
    m_port = ZoneRecord::positiveOr(port, 5060);
    m_account = account;
    m_password = password;
    m_name = name;
    m_expiry = ZoneRecord::positiveOr(expiry, 3600);
}

int SipCallBroadcaster::start(const QString& multicastIp, int port) {
    auto reader = std::make_unique<SipCallSource>();
    reader->setSipParams(m_server, m_port, m_account, m_password, m_name, m_expiry);
    addReader(std::move(reader));
    return ZoneBroadcaster::start(multicastIp, port);
}
