#include "zones/siptrunk/SipCallBroadcaster.h"

#include "zones/ZoneRecord.h"
#include "zones/siptrunk/SipCallSource.h"

RTPSipMulticast::~RTPSipMulticast() {
    stop();
}

void RTPSipMulticast::setSipParams(const QString& server, const QString& port, const QString& account,
                                   const QString& password, const QString& name, const QString& expiry) {
    m_server = server;
    m_port = RDRTP::positiveOr(port, 5060);
    m_account = account;
    m_password = password;
    m_name = name;
    m_expiry = RDRTP::positiveOr(expiry, 3600);
}

int RTPSipMulticast::start(const QString& multicastIp, int port) {
    auto reader = std::make_unique<RTPSipAudioReader>();
    reader->setSipParams(m_server, m_port, m_account, m_password, m_name, m_expiry);
    addReader(std::move(reader));
    return RTPMulticast::start(multicastIp, port);
}
