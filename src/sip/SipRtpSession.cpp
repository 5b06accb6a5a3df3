#include "sip/SipRtpSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/RDLog.h"
#include "rtp/RtpPacedSender.h"
#include "rtp/RtpTransport.h"
#include "sip/SipRtpSessionObserver.h"

void SipRtpRecvThread::run() {
    m_session->runReceive(this);
}

void SipRtpRecvThread::stop() {
    RDThread::stop();
    m_session->m_transport->interrupt();
}

SipRtpSession::SipRtpSession() : m_transport(std::make_unique<RtpTransport>()) {}

SipRtpSession::~SipRtpSession() {
    stop();
}

int SipRtpSession::localPort() const {
    return m_transport->localPort();
}

int SipRtpSession::start(const QString& remoteAddress, int localPort, int remotePort,
                         const SipPayload& payload, int frameMs) {
    stop();
    const int opened = m_transport->open(localPort);
    if (opened < 0) {
        RDLOG("rtp session create %d\n", opened);
        return -1;
    }
    if (!m_transport->setDestination(remoteAddress, remotePort)) {
        RDLOG("rtp session create %d, bad destination %s:%d\n", -1, qPrintable(remoteAddress), remotePort);
        m_transport->close();
        return -1;
    }
    in_addr peer{};
    m_peerAddress = ::inet_pton(AF_INET, remoteAddress.toLatin1().constData(), &peer) == 1 ? peer.s_addr : 0;
    m_peerPort = static_cast<uint16_t>(remotePort);
    m_latched = false;
    m_foreignPackets = 0;
    m_frameMs = frameMs < 1 ? 20 : frameMs;
    m_payload.assign(payload);
    m_payload.setPtime(payload.ptime());
    const int clockRate = payload.clockRate() > 0 ? payload.clockRate() : 8000;
    m_transport->setClockRate(static_cast<uint32_t>(clockRate));
    m_timestampIncrement = static_cast<uint32_t>(m_frameMs * clockRate / 1000);
    m_depacketiser.reset();
    m_sendThread = std::make_unique<RtpPacedSender>(
        QStringLiteral("SipRtpSend"), m_frameMs, [this](uint32_t elapsedMs) { return sendFrame(elapsedMs); });
    m_recvThread = std::make_unique<SipRtpRecvThread>(this);
    m_recvThread->setName(QStringLiteral("SipRtpRecv"));
    m_running = true;
    m_sendThread->start();
    m_recvThread->start();
    return 0;
}

void SipRtpSession::stop() {
    if (m_recvThread) {
        m_recvThread->stop();
        m_recvThread->wait();
        m_recvThread.reset();
    }
    if (m_sendThread) {
        m_sendThread->stop();
        m_sendThread->wait();
        m_sendThread.reset();
    }
    if (m_running) {
        m_transport->sendBye();
        m_running = false;
    }
    m_transport->clearDestination();
    m_transport->close();
}

void SipRtpSession::setReceiveTimeout(int ms) {
    if (m_receiveTimeoutMs.exchange(ms) != ms && m_running) {
        m_transport->interrupt();  // the receive thread looks at the new value at once
    }
}

void SipRtpSession::setPeer(const QString& address, int port) {
    {
        std::lock_guard<std::mutex> lock(m_peerMutex);
        m_newPeerAddress = address;
        m_newPeerPort = port;
    }
    m_newPeerForSend.store(true);
    m_newPeerForReceive.store(true);
}

int SipRtpSession::sendPacket(const uint8_t* data, int bytes) {
    return m_transport->sendPacket(data, bytes, static_cast<uint8_t>(m_payload.payloadType() & 0x7F), false,
                                   m_timestampIncrement);
}

int SipRtpSession::sendVideoNal(const uint8_t* nal, int bytes, uint32_t timestampIncrement) {
    int sent = 0;
    for (const SipH264::Fragment& fragment : SipH264::packetise(nal, bytes, timestampIncrement)) {
        const int result =
            m_transport->sendPacket(fragment.payload.data(), static_cast<int>(fragment.payload.size()),
                                    static_cast<uint8_t>(m_payload.payloadType() & 0x7F), fragment.marker,
                                    fragment.timestampIncrement);
        if (result < 0) {
            return result;
        }
        sent += result;
    }
    return sent;
}

bool SipRtpSession::sendFrame(uint32_t elapsedMs) {
    if (m_newPeerForSend.exchange(false)) {
        std::lock_guard<std::mutex> lock(m_peerMutex);
        if (!m_transport->setDestination(m_newPeerAddress, m_newPeerPort)) {
            RDLOG("rtp peer %s:%d unusable, keeping the old one\n", qPrintable(m_newPeerAddress),
                  m_newPeerPort);
        }
    }
    return m_observer && m_observer->onSendPacket(this, elapsedMs);
}

bool SipRtpSession::acceptSource(const RtpPacketView& view) {
    if (m_newPeerForReceive.exchange(false)) {
        std::lock_guard<std::mutex> lock(m_peerMutex);
        in_addr peer{};
        m_peerAddress =
            ::inet_pton(AF_INET, m_newPeerAddress.toLatin1().constData(), &peer) == 1 ? peer.s_addr : 0;
        m_peerPort = static_cast<uint16_t>(m_newPeerPort);
        m_latched = false;
    }
    const bool peerAddress = m_peerAddress == 0 || view.sourceAddress == m_peerAddress;
    if (peerAddress && (view.sourcePort == m_peerPort || (m_latched && view.sourcePort == m_latchedPort &&
                                                          view.sourceAddress == m_latchedAddress))) {
        return true;
    }
    if (peerAddress && !m_latched) {
        m_latched = true;
        m_latchedAddress = view.sourceAddress;
        m_latchedPort = view.sourcePort;
        return true;
    }
    if (m_foreignPackets++ == 0) {
        char text[INET_ADDRSTRLEN] = {};
        in_addr from{};
        from.s_addr = view.sourceAddress;
        RDLOG("rtp from %s:%d is not the peer's, ignored\n", ::inet_ntop(AF_INET, &from, text, sizeof(text)),
              view.sourcePort);
    }
    return false;
}

void SipRtpSession::runReceive(SipRtpRecvThread* thread) {
    const bool video = m_payload.isVideo();
    int64_t lastActivity = RDThread::steadyMs();
    int lastTimeout = m_receiveTimeoutMs.load();
    RtpPacketView view;
    while (!thread->isStopped()) {
        const int timeout = m_receiveTimeoutMs.load();
        if (timeout != lastTimeout) {
            lastActivity = RDThread::steadyMs();  // a changed time-out counts from now
            lastTimeout = timeout;
        }
        int waitMs = -1;
        if (timeout > 0) {
            waitMs = static_cast<int>(std::max<int64_t>(0, lastActivity + timeout - RDThread::steadyMs()));
        }
        const int got = m_transport->receive(view, waitMs);
        if (thread->isStopped() || got < 0) {
            break;
        }
        if (got == 0) {
            const int current = m_receiveTimeoutMs.load();
            if (current == timeout && timeout > 0 && RDThread::steadyMs() - lastActivity >= timeout) {
                if (m_observer) {
                    m_observer->onSessionTimeout(this);
                }
                lastActivity = RDThread::steadyMs();
            }
            continue;
        }
        if (!acceptSource(view)) {
            continue;  // not the peer's: neither heard nor counted as activity
        }
        if (video) {
            const uint8_t* nal = nullptr;
            int nalLength = 0;
            if (m_depacketiser.push(view.payload, view.payloadLength, &nal, &nalLength) && m_observer) {
                m_observer->onReadPacket(this, view.packet, nal, nalLength, view.header.timestamp);
            }
        } else if (m_payload.isAudio() && m_observer) {
            m_observer->onReadPacket(this, view.packet, view.payload, view.payloadLength,
                                     view.header.timestamp);
        }
        lastActivity = RDThread::steadyMs();
    }
}
