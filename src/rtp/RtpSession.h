#pragma once
// One outgoing RTP stream of a zone: the transport on a free even local port (RTCP on the next),
// a paced send thread (RtpPacedSender) that calls the observer on an absolute schedule and a
// receive thread that hands incoming packets to the observer.
// Threads: setObserver/setMulticastInterface/start/stop on the owner's thread; sendPacket from the
// observer's onSendTick (send thread); wakeSender from any thread.

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/RDThread.h"
#include "rtp/RtpPacedSender.h"
#include "rtp/RtpTransport.h"

class RtpSession;

class RtpSessionObserver {
public:
    // nextSendTickUs: nothing can be sent until wakeSender is called.
    static constexpr int64_t kUntilWoken = RtpPacedSender::kUntilWoken;

    virtual ~RtpSessionObserver() = default;
    // Send thread: the next packet is due; elapsedMs sums the packet periods of the ticks that sent
    // something. Returns true when a packet was sent.
    virtual bool onSendTick(RtpSession* session, uint32_t elapsedMs) = 0;
    // Receive thread: one RTP packet; the pointers are valid during the call only.
    virtual void onPacket(RtpSession* session, const uint8_t* packet, const uint8_t* payload,
                          int payloadLength, uint32_t timestamp) = 0;
    // Receive thread: nothing arrived within the receive time-out.
    virtual void onReceiveTimeout(RtpSession* session) = 0;
    // Send thread, after onSendTick returned false: the steady-clock time (RtpClock::nowUs) at which
    // a tick can next send; kUntilWoken when only wakeSender can change that; -1 when unknown (the
    // thread then also looks again after 100 ms). The default retries after 1 ms.
    virtual int64_t nextSendTickUs(RtpSession* session);
};

// Blocks in the transport's receive and hands every packet to the observer; stop interrupts it.
class RtpRecvThread : public RDThread {
public:
    explicit RtpRecvThread(RtpSession* session) : m_session(session) {}
    void stop() override;

protected:
    void run() override;

private:
    RtpSession* m_session;
};

class RtpSession {
public:
    static constexpr int kFirstPort = 13000;
    static constexpr int kLastPort = 39998;
    // Payloads of this size or more are split (L16 only; the other zone codecs stay far below).
    static constexpr int kMaxPayload = 1300;

    RtpSession();
    ~RtpSession();  // stops
    RtpSession(const RtpSession&) = delete;
    RtpSession& operator=(const RtpSession&) = delete;

    // True when port (RTP) and port + 1 (RTCP) can be bound now.
    static bool isPortValid(int port);
    // First even port from kFirstPort to kLastPort that isPortValid, or -1.
    static int findFreePort(int from = kFirstPort);

    void setObserver(RtpSessionObserver* observer) { m_observer.store(observer); }
    RtpSessionObserver* observer() const { return m_observer.load(); }
    // Outgoing interface for multicast (name such as "eth0", or its IPv4 address); empty: the routing
    // table decides. Before start.
    void setMulticastInterface(const QString& nameOrAddress) { m_interface = nameOrAddress; }
    // 0 disables onReceiveTimeout (the default). Before start.
    void setReceiveTimeoutMs(int ms) { m_receiveTimeoutMs = ms; }

    // Opens the transport (localPort <= 0: the first free even port from 13000), multicast TTL 255,
    // the destination, and starts both threads. packetMs below 1 means 20. Returns 0 or -1.
    int start(const QString& destinationIp, int localPort, int destinationPort, int clockRate,
              int payloadType, int packetMs);
    // Sends one payload with the marker bit; L16 payloads of kMaxPayload bytes or more go out as several
    // packets cut on whole samples, their timestamp increments adding up to timestampIncrement.
    // Returns the result of the last send (bytes or a negative errno).
    int sendPacket(const uint8_t* data, int length, uint32_t timestampIncrement);
    // Joins both threads, sends the RTCP BYE and closes the sockets. Safe after a failed start.
    void stop();
    // Ends the send thread's wait early: new data has arrived (any thread).
    void wakeSender();
    // Send thread: chooses the outgoing interface again by its name or address (an interface that
    // was removed and created anew has a new index). Nothing to do when routing decides.
    void refreshMulticastInterface();

    bool isActive() const { return m_transport.isOpen(); }
    int localPort() const { return m_transport.localPort(); }
    int clockRate() const { return m_clockRate; }
    int payloadType() const { return m_payloadType; }
    int packetMs() const { return m_packetMs; }
    // Timestamp units of one packet period (clock rate x period / 1000).
    uint32_t defaultTimestampIncrement() const { return m_defaultIncrement; }
    int receiveTimeoutMs() const { return m_receiveTimeoutMs; }
    RtpTransport& transport() { return m_transport; }

private:
    int openTransport(int localPort);
    int sendSplit(const uint8_t* data, int length, uint32_t timestampIncrement, int sampleBytes);

    RtpTransport m_transport;
    int m_clockRate = 0;
    int m_payloadType = 0;
    int m_packetMs = 0;
    uint32_t m_defaultIncrement = 0;
    std::unique_ptr<RtpPacedSender> m_sendThread;
    std::mutex m_sendThreadMutex;  // guards m_sendThread against wakeSender from other threads
    std::unique_ptr<RtpRecvThread> m_recvThread;
    std::atomic<RtpSessionObserver*> m_observer{nullptr};
    int m_receiveTimeoutMs = 0;
    QString m_interface;
};
