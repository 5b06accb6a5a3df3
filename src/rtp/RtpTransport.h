#pragma once
// One RTP stream over UDP/IPv4: the RTP socket on an even local port, RTCP on the next port,
// random SSRC / first sequence number / first timestamp, RTCP sender reports and a BYE.
// Threads: open/close/setters on the owner's thread before and after the worker threads run;
// sendPacket on one sending thread; receive on one receiving thread; interrupt from any thread.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <vector>

#include "rtp/RtpPacket.h"

class RtpTransport {
public:
    RtpTransport();
    ~RtpTransport();
    RtpTransport(const RtpTransport&) = delete;
    RtpTransport& operator=(const RtpTransport&) = delete;

    // True when both port and port + 1 can be bound for UDP right now (a plain bind, no reuse).
    static bool isPortPairFree(int port);
    // First even port p in [from, to] with isPortPairFree(p); -1 when there is none.
    static int findFreePortPair(int from, int to);

    // Binds the RTP socket to localPort and the RTCP socket to localPort + 1 on all addresses.
    // Returns 0 or a negative errno.
    int open(int localPort);
    void close();
    bool isOpen() const { return m_rtpSocket >= 0; }
    int localPort() const { return m_localPort; }

    // Destination of RTP; RTCP goes to port + 1. A multicast group needs no join to be sent to.
    bool setDestination(const QString& ipv4, int port);
    void clearDestination();
    bool setMulticastTtl(int ttl);
    // Outgoing interface for multicast, by interface name ("eth0") or by IPv4 address.
    bool setMulticastInterface(const QString& nameOrAddress);
    // Joins a group on the given interface so that its packets can be received (receivers only).
    bool joinGroup(const QString& group, const QString& interfaceNameOrAddress = QString());
    void setClockRate(uint32_t clockRate) { m_clockRate = clockRate; }
    // Sender reports go out with the first packet and then this often (5000 ms).
    void setReportIntervalMs(int ms) { m_reportIntervalMs = ms > 0 ? ms : 0; }

    // Sends one packet with the current timestamp, then advances the timestamp by timestampIncrement.
    // Returns the bytes sent or a negative errno. Sends an RTCP sender report every 5 s.
    int sendPacket(const uint8_t* payload, int length, uint8_t payloadType, bool marker,
                   uint32_t timestampIncrement);
    // Waits up to timeoutMs (-1: until a packet or interrupt()) for one RTP packet and parses it into
    // view, which points into this transport's buffer until the next call. Returns 1 for a packet,
    // 0 for a time-out or interrupt, -1 for a closed transport. Packets that do not parse are skipped.
    int receive(RtpPacketView& view, int timeoutMs);
    // Ends a blocking receive() at once.
    void interrupt();
    // Sends a sender report with a BYE (when anything was sent or a destination is set).
    void sendBye();

    uint32_t ssrc() const { return m_ssrc; }
    uint16_t nextSequence() const { return m_sequence; }
    uint32_t nextTimestamp() const { return m_timestamp; }
    uint64_t packetsSent() const { return m_packetsSent; }
    // The CNAME of this stream's reports: unique per host and stream ("quorva-<SSRC>@<host name>").
    const QByteArray& cname() const { return m_cname; }

private:
    void sendSenderReport(bool withBye);
    void appendSenderReport(std::vector<uint8_t>& out);

    int m_rtpSocket = -1;
    int m_rtcpSocket = -1;
    int m_wakeFd = -1;
    int m_localPort = 0;
    bool m_hasDestination = false;
    uint32_t m_destinationAddress = 0;  // network order
    uint16_t m_destinationPort = 0;
    uint32_t m_clockRate = 8000;
    uint32_t m_ssrc = 0;
    uint16_t m_sequence = 0;
    uint32_t m_timestamp = 0;
    uint64_t m_packetsSent = 0;
    uint64_t m_octetsSent = 0;
    // The last packet sent: its timestamp and when it left (steady clock, microseconds). Reports map
    // wall time to RTP time from it, so that stalls and restarts do not skew the mapping.
    uint32_t m_lastTimestamp = 0;
    int64_t m_lastSendUs = 0;
    int64_t m_nextReportMs = 0;
    int m_reportIntervalMs = 5000;
    QByteArray m_cname;
    std::vector<uint8_t> m_sendBuffer;
    std::vector<uint8_t> m_receiveBuffer;
};
