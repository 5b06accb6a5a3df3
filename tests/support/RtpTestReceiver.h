#pragma once
// A test's end of a zone: receives RTP (and the RTCP on the next port) on a port, optionally as a
// member of a multicast group on an interface, optionally inside a network namespace, and records
// every packet with its arrival time.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "rtp/RtpPacket.h"

namespace qamtest {

struct ReceivedRtp {
    RtpHeader header;
    QByteArray payload;
    int64_t arrivalUs = 0;  // steady clock
};

class RtpTestReceiver {
public:
    RtpTestReceiver() = default;
    ~RtpTestReceiver();
    RtpTestReceiver(const RtpTestReceiver&) = delete;
    RtpTestReceiver& operator=(const RtpTestReceiver&) = delete;

    // Binds port (RTP) and port + 1 (RTCP) exclusively; joins group on interfaceName when group is given; all
    // inside netns when it is given. Returns once the sockets are ready (false with error() otherwise).
    bool start(int port, const QString& group = QString(), const QString& interfaceName = QString(),
               const QString& netns = QString());
    // Binds the first even port pair from..to that nobody else holds (in this namespace) and returns
    // its port, or -1. Safe against other tests picking ports at the same time.
    int startOnFreePort(int from = 42000, int to = 60000);
    void stop();
    QString error() const { return m_error; }

    std::vector<ReceivedRtp> packets() const;
    std::vector<QByteArray> rtcpPackets() const;
    // True when a part of that type (200 sender report, 203 BYE, ...) arrived in an RTCP packet.
    bool hasRtcpType(uint8_t type) const;
    int count() const;
    // Waits until at least n packets arrived.
    bool waitForPackets(int n, int timeoutMs);
    // Waits until packets have arrived and then none for quietMs (the stream ended).
    bool waitForEnd(int quietMs, int timeoutMs);

    static int64_t nowUs();

private:
    void run(int port, QString group, QString interfaceName, QString netns);

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    int m_wakeFd = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_ready = false;
    bool m_failed = false;
    QString m_error;
    std::vector<ReceivedRtp> m_packets;
    std::vector<QByteArray> m_rtcp;
    int64_t m_lastArrivalUs = 0;
};

}  // namespace qamtest
