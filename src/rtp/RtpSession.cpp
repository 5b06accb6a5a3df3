#include "rtp/RtpSession.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>

#include "core/RDLog.h"
#include "media/ZoneCodec.h"
#include "rtp/RtpClock.h"

namespace {

bool isMulticast(const QString& ip) {
    in_addr address{};
    return ::inet_pton(AF_INET, ip.toLatin1().constData(), &address) == 1 &&
           IN_MULTICAST(ntohl(address.s_addr));
}

}  // namespace

int64_t RtpSessionObserver::nextSendTickUs(RtpSession*) {
    return RtpClock::nowUs() + 1000;
}

// ---- receive thread ----

void RtpRecvThread::stop() {
    RDThread::stop();
    m_session->transport().interrupt();
}

void RtpRecvThread::run() {
    int64_t lastActivityMs = RDThread::steadyMs();
    RtpPacketView view;
    while (!isStopped()) {
        const int timeoutMs = m_session->receiveTimeoutMs();
        int waitMs = -1;
        if (timeoutMs > 0) {
            waitMs =
                static_cast<int>(std::max<int64_t>(0, lastActivityMs + timeoutMs - RDThread::steadyMs()));
        }
        const int result = m_session->transport().receive(view, waitMs);
        if (result < 0) {
            return;  // transport closed
        }
        RtpSessionObserver* observer = m_session->observer();
        if (result > 0) {
            if (observer) {
                observer->onPacket(m_session, view.packet, view.payload, view.payloadLength,
                                   view.header.timestamp);
            }
            lastActivityMs = RDThread::steadyMs();
        } else if (timeoutMs > 0 && !isStopped() && RDThread::steadyMs() - lastActivityMs >= timeoutMs) {
            if (observer) {
                observer->onReceiveTimeout(m_session);
            }
            lastActivityMs = RDThread::steadyMs();
        }
    }
}

// ---- session ----

RtpSession::RtpSession() = default;

RtpSession::~RtpSession() {
    stop();
}

bool RtpSession::isPortValid(int port) {
    const int64_t begin = RDThread::steadyMs();
    const bool valid = RtpTransport::isPortPairFree(port);
    RDLOG("%d port is %s, cost %lld\n", port, valid ? "valid" : "invalid",
          static_cast<long long>(RDThread::steadyMs() - begin));
    return valid;
}

int RtpSession::findFreePort(int from) {
    for (int port = std::max(from + (from & 1), kFirstPort); port <= kLastPort; port += 2) {
        if (isPortValid(port)) {
            return port;
        }
    }
    return -1;
}

int RtpSession::openTransport(int localPort) {
    if (localPort > 0) {
        return m_transport.open(localPort);
    }
    // Another zone may take a probed port before we bind it: then probe on from the next one.
    for (int port = findFreePort(kFirstPort); port > 0; port = findFreePort(port + 2)) {
        const int result = m_transport.open(port);
        if (result != -EADDRINUSE) {
            return result;
        }
    }
    return -EADDRINUSE;
}

int RtpSession::start(const QString& destinationIp, int localPort, int destinationPort, int clockRate,
                      int payloadType, int packetMs) {
    stop();
    m_clockRate = clockRate;
    m_payloadType = payloadType & 0x7F;
    m_packetMs = packetMs >= 1 ? packetMs : 20;
    m_defaultIncrement = static_cast<uint32_t>(static_cast<int64_t>(clockRate) * m_packetMs / 1000);
    const int opened = openTransport(localPort);
    if (opened < 0) {
        RDLOG("rtp session create %d\n", opened);
        return -1;
    }
    m_transport.setClockRate(static_cast<uint32_t>(clockRate > 0 ? clockRate : 8000));
    m_transport.setMulticastTtl(255);
    if (!m_interface.isEmpty() && !m_transport.setMulticastInterface(m_interface)) {
        RDLOG("multicast interface %s not usable\n", qPrintable(m_interface));
        m_transport.close();
        return -1;
    }
    if (!m_transport.setDestination(destinationIp, destinationPort)) {
        RDLOG("rtp destination %s:%d invalid\n", qPrintable(destinationIp), destinationPort);
        m_transport.close();
        return -1;
    }
    if (isMulticast(destinationIp)) {
        RDLOG("support multicasting\n");
    }
    {
        std::lock_guard<std::mutex> lock(m_sendThreadMutex);
        m_sendThread = std::make_unique<RtpPacedSender>(
            QStringLiteral("RtpSendThread"), m_packetMs,
            [this](uint32_t elapsedMs) {
                RtpSessionObserver* observer = m_observer.load();
                return observer && observer->onSendTick(this, elapsedMs);
            },
            [this]() -> int64_t {
                RtpSessionObserver* observer = m_observer.load();
                return observer ? observer->nextSendTickUs(this) : -1;
            });
        m_sendThread->start();
    }
    m_recvThread = std::make_unique<RtpRecvThread>(this);
    m_recvThread->setName(QStringLiteral("RtpRecvThread"));
    m_recvThread->start();
    return 0;
}

int RtpSession::sendPacket(const uint8_t* data, int length, uint32_t timestampIncrement) {
    if (!data || length <= 0) {
        return -EINVAL;
    }
    const int sampleBytes = ZoneCodec::l16FrameBytes(m_payloadType);
    if (length >= kMaxPayload && sampleBytes > 0) {
        return sendSplit(data, length, timestampIncrement, sampleBytes);
    }
    return m_transport.sendPacket(data, length, static_cast<uint8_t>(m_payloadType), true,
                                  timestampIncrement);
}

int RtpSession::sendSplit(const uint8_t* data, int length, uint32_t timestampIncrement, int sampleBytes) {
    const int chunk = (kMaxPayload - 1) / sampleBytes * sampleBytes;
    int result = 0;
    uint32_t stampedSoFar = 0;
    for (int offset = 0; offset < length; offset += chunk) {
        const int size = std::min(chunk, length - offset);
        // Each piece advances the clock by its share of samples; the shares add up to the whole.
        const uint32_t stampedAfter =
            static_cast<uint32_t>(static_cast<uint64_t>(offset + size) * timestampIncrement / length);
        result = m_transport.sendPacket(data + offset, size, static_cast<uint8_t>(m_payloadType), true,
                                        stampedAfter - stampedSoFar);
        stampedSoFar = stampedAfter;
    }
    return result;
}

void RtpSession::wakeSender() {
    std::lock_guard<std::mutex> lock(m_sendThreadMutex);
    if (m_sendThread) {
        m_sendThread->wakeUp();
    }
}

void RtpSession::refreshMulticastInterface() {
    if (!m_interface.isEmpty() && m_transport.isOpen()) {
        m_transport.setMulticastInterface(m_interface);
    }
}

void RtpSession::stop() {
    if (m_recvThread) {
        m_recvThread->stop();
        m_recvThread->wait();
        m_recvThread.reset();
    }
    std::unique_ptr<RtpPacedSender> sendThread;
    {
        std::lock_guard<std::mutex> lock(m_sendThreadMutex);
        sendThread = std::move(m_sendThread);
    }
    if (sendThread) {
        sendThread->stop();
        sendThread->wait();
    }
    if (m_transport.isOpen()) {
        m_transport.sendBye();
        m_transport.clearDestination();
        m_transport.close();
    }
}
