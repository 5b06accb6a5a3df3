#pragma once
// One RTP stream of a call (audio, or H.264 video) with a paced send thread (RtpPacedSender) and a
// receive thread.
// start/stop/setters: the call's thread holding the call lock. sendPacket/sendVideoNal: the send thread.

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/RDThread.h"
#include "sip/SipH264.h"
#include "sip/SipPayload.h"

struct RtpPacketView;

class RtpPacedSender;
class RtpTransport;
class SipRtpSessionObserver;
class SipRtpSession;

class SipRtpRecvThread : public RDThread {
public:
    explicit SipRtpRecvThread(SipRtpSession* session) : m_session(session) {}
    void stop() override;

protected:
    void run() override;

private:
    SipRtpSession* m_session;
};

class SipRtpSession {
public:
    SipRtpSession();
    ~SipRtpSession();

    // Opens localPort (RTP) and localPort + 1 (RTCP) towards remoteAddress:remotePort and starts the
    // threads. 0 on success, -1 when the address, port or socket is unusable.
    int start(const QString& remoteAddress, int localPort, int remotePort, const SipPayload& payload,
              int frameMs);
    // Stops the threads, sends an RTCP BYE and closes the sockets. Safe to repeat.
    void stop();
    // One packet with the payload's type, no marker and the frame's timestamp increment.
    int sendPacket(const uint8_t* data, int bytes);
    // One NAL unit (without start code), fragmented when it is 1,300 bytes or more.
    int sendVideoNal(const uint8_t* nal, int bytes, uint32_t timestampIncrement);
    void setObserver(SipRtpSessionObserver* observer) { m_observer = observer; }
    // 0: never. Any thread; the wait in progress starts over with the new value.
    void setReceiveTimeout(int ms);
    // The peer moved (a re-INVITE or UPDATE): packets go to the new address from the next frame on,
    // and only packets from there are heard. Any thread.
    void setPeer(const QString& address, int port);

    const SipPayload& payload() const { return m_payload; }
    int frameMs() const { return m_frameMs; }
    int localPort() const;
    bool isRunning() const { return m_running; }

private:
    friend class SipRtpRecvThread;
    // Send thread: one paced frame (taking over a new peer first); true when one was sent.
    bool sendFrame(uint32_t elapsedMs);
    void runReceive(SipRtpRecvThread* thread);
    // Receive thread: true for a packet from the peer. The source must have the address the peer
    // gave; besides the port it gave, the first other port seen from there is accepted (symmetric
    // RTP behind a port-changing NAT). Anything else is dropped and counted.
    bool acceptSource(const RtpPacketView& view);

    std::unique_ptr<RtpTransport> m_transport;
    SipPayload m_payload;
    int m_frameMs = 20;
    uint32_t m_timestampIncrement = 160;
    SipH264Depacketiser m_depacketiser;
    std::unique_ptr<RtpPacedSender> m_sendThread;
    std::unique_ptr<SipRtpRecvThread> m_recvThread;
    SipRtpSessionObserver* m_observer = nullptr;
    std::atomic<int> m_receiveTimeoutMs{0};
    bool m_running = false;
    // The peer's media address (network order, 0: any) and port, and the port latched on (receive thread).
    uint32_t m_peerAddress = 0;
    uint16_t m_peerPort = 0;
    uint32_t m_latchedAddress = 0;
    uint16_t m_latchedPort = 0;
    bool m_latched = false;
    uint64_t m_foreignPackets = 0;
    // A new peer, taken over by the send thread (destination) and the receive thread (latching).
    std::mutex m_peerMutex;
    QString m_newPeerAddress;
    int m_newPeerPort = 0;
    std::atomic<bool> m_newPeerForSend{false};
    std::atomic<bool> m_newPeerForReceive{false};
};
