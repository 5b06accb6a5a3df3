#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

#include "TestSupport.h"
#include "rtp/RtpPacket.h"
#include "rtp/RtpTransport.h"

namespace {

// A plain UDP socket bound to a port, for looking at what the transport sends.
class UdpListener {
public:
    explicit UdpListener(int port) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        timeval timeout{2, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on));
    }
    ~UdpListener() { ::close(m_fd); }
    bool bound() const { return m_bound; }
    bool join(const char* group, const char* interfaceAddress) {
        ip_mreq request{};
        ::inet_pton(AF_INET, group, &request.imr_multiaddr);
        ::inet_pton(AF_INET, interfaceAddress, &request.imr_interface);
        return ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0;
    }
    // One datagram (empty on time-out); *ttl receives the IP TTL it arrived with.
    std::vector<uint8_t> receive(int* ttl = nullptr) {
        std::vector<uint8_t> data(2048);
        char control[64];
        iovec io{data.data(), data.size()};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t length = ::recvmsg(m_fd, &message, 0);
        data.resize(length > 0 ? length : 0);
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c && ttl; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                *ttl = *reinterpret_cast<int*>(CMSG_DATA(c));
            }
        }
        return data;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

}  // namespace

TEST(RtpPacket, BuildThenParseKeepsEveryField) {
    RtpHeader header;
    header.payloadType = 14;
    header.marker = true;
    header.sequence = 0xFFFF;
    header.timestamp = 0xDEADBEEF;
    header.ssrc = 0x01020304;
    const uint8_t payload[] = {9, 8, 7};
    std::vector<uint8_t> packet;
    RtpPacket::build(header, payload, 3, packet);
    ASSERT_EQ(packet.size(), 15u);
    EXPECT_EQ(packet[0], 0x80);
    EXPECT_EQ(packet[1], 0x80 | 14);
    RtpPacketView view;
    ASSERT_TRUE(RtpPacket::parse(packet.data(), static_cast<int>(packet.size()), view));
    EXPECT_EQ(view.header.payloadType, 14);
    EXPECT_TRUE(view.header.marker);
    EXPECT_EQ(view.header.sequence, 0xFFFF);
    EXPECT_EQ(view.header.timestamp, 0xDEADBEEFu);
    EXPECT_EQ(view.header.ssrc, 0x01020304u);
    ASSERT_EQ(view.payloadLength, 3);
    EXPECT_EQ(view.payload[2], 7);
}

TEST(RtpPacket, MalformedPacketsAreRefused) {
    const std::vector<uint8_t> base = bytes({0x80, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xAA, 0xBB});
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        int payloadLength;  // -1: refused
    } cases[] = {
        {"valid", base, 2},
        {"header only", bytes({0x80, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}), 0},
        {"short", bytes({0x80, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}), -1},
        {"version 1", bytes({0x40, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1}), -1},
        {"version 0", bytes({0x00, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1}), -1},
        {"csrc past end", bytes({0x82, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 2, 3, 4}), -1},
        {"one csrc", bytes({0x81, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 2, 3, 4, 0xCC}), 1},
        {"extension past end", bytes({0x90, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 5, 1}), -1},
        {"extension", bytes({0x90, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 1, 2, 3, 4, 0xCC}), 1},
        {"padding", bytes({0xA0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xCC, 0, 2}), 1},
        {"padding zero", bytes({0xA0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xCC, 0}), -1},
        {"padding too long", bytes({0xA0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xCC, 9}), -1},
    };
    for (const Case& c : cases) {
        RtpPacketView view;
        const bool ok = RtpPacket::parse(c.packet.data(), static_cast<int>(c.packet.size()), view);
        EXPECT_EQ(ok, c.payloadLength >= 0) << c.what;
        if (ok && c.payloadLength >= 0) {
            EXPECT_EQ(view.payloadLength, c.payloadLength) << c.what;
        }
    }
    RtpPacketView view;
    EXPECT_FALSE(RtpPacket::parse(nullptr, 20, view));
}

TEST(RtpTransport, PortProbingSkipsBusyAndOddPorts) {
    const int first = RtpTransport::findFreePortPair(23001, 23999);
    ASSERT_GT(first, 0);
    EXPECT_EQ(first % 2, 0);
    EXPECT_GE(first, 23002);
    // Occupy the RTCP port of the first free pair: the pair is no longer free.
    UdpListener busy(first + 1);
    ASSERT_TRUE(busy.bound());
    EXPECT_FALSE(RtpTransport::isPortPairFree(first));
    const int next = RtpTransport::findFreePortPair(first, 23999);
    EXPECT_GT(next, first);
    EXPECT_EQ(next % 2, 0);
    EXPECT_EQ(RtpTransport::findFreePortPair(first, first), -1);
}

TEST(RtpTransport, SendsSequencedPacketsAndSenderReportWithBye) {
    const int destination = RtpTransport::findFreePortPair(24000, 24998);
    ASSERT_GT(destination, 0);
    UdpListener rtp(destination), rtcp(destination + 1);
    ASSERT_TRUE(rtp.bound() && rtcp.bound());

    RtpTransport transport;
    const int local = RtpTransport::findFreePortPair(25000, 25998);
    ASSERT_EQ(transport.open(local), 0);
    EXPECT_EQ(transport.localPort(), local);
    EXPECT_EQ(transport.sendPacket(nullptr, 0, 0, true, 160), -ENOTCONN);  // no destination yet
    ASSERT_TRUE(transport.setDestination("127.0.0.1", destination));
    EXPECT_FALSE(transport.setDestination("not an address", destination));
    const uint16_t firstSequence = transport.nextSequence();
    const uint32_t firstTimestamp = transport.nextTimestamp();
    const uint8_t payload[160] = {};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(transport.sendPacket(payload, 160, 8, true, 160), 172);
    }
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> packet = rtp.receive();
        RtpPacketView view;
        ASSERT_TRUE(RtpPacket::parse(packet.data(), static_cast<int>(packet.size()), view)) << i;
        EXPECT_EQ(view.header.payloadType, 8);
        EXPECT_TRUE(view.header.marker);
        EXPECT_EQ(view.header.sequence, static_cast<uint16_t>(firstSequence + i));
        EXPECT_EQ(view.header.timestamp, firstTimestamp + 160u * i);
        EXPECT_EQ(view.header.ssrc, transport.ssrc());
        EXPECT_EQ(view.payloadLength, 160);
    }
    // The first packet is followed by a sender report; the stop by a report with a BYE.
    const std::vector<uint8_t> report = rtcp.receive();
    ASSERT_GE(report.size(), 28u);
    EXPECT_EQ(report[1], 200);
    EXPECT_EQ((report[4] << 24 | report[5] << 16 | report[6] << 8 | report[7]),
              static_cast<int>(transport.ssrc()));
    transport.sendBye();
    const std::vector<uint8_t> bye = rtcp.receive();
    ASSERT_GE(bye.size(), 8u);
    EXPECT_EQ(bye[bye.size() - 7], 203);  // BYE closes the compound packet
    EXPECT_EQ(bye[1], 200);
}

TEST(RtpTransport, ReceivesParsedPacketsAndSkipsGarbage) {
    RtpTransport receiver;
    const int port = RtpTransport::findFreePortPair(26000, 26998);
    ASSERT_EQ(receiver.open(port), 0);
    RtpTransport sender;
    ASSERT_EQ(sender.open(RtpTransport::findFreePortPair(27000, 27998)), 0);
    ASSERT_TRUE(sender.setDestination("127.0.0.1", port));

    // Garbage to the RTP port first: it must be skipped, not returned.
    const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char junk[] = "hello, not rtp";
    ::sendto(raw, junk, sizeof(junk), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    ::close(raw);
    const uint8_t payload[] = {1, 2, 3, 4};
    sender.sendPacket(payload, 4, 0, false, 160);

    RtpPacketView view;
    ASSERT_EQ(receiver.receive(view, 2000), 1);
    EXPECT_EQ(view.header.ssrc, sender.ssrc());
    EXPECT_EQ(view.payloadLength, 4);
    EXPECT_EQ(view.payload[3], 4);
    EXPECT_EQ(receiver.receive(view, 50), 0);  // nothing more
}

TEST(RtpTransport, InterruptEndsABlockingReceive) {
    RtpTransport receiver;
    ASSERT_EQ(receiver.open(RtpTransport::findFreePortPair(28000, 28998)), 0);
    int result = -5;
    std::thread waiter([&] {
        RtpPacketView view;
        result = receiver.receive(view, -1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    receiver.interrupt();
    waiter.join();
    EXPECT_EQ(result, 0);
    RtpTransport closed;
    RtpPacketView view;
    EXPECT_EQ(closed.receive(view, 10), -1);
}

TEST(RtpTransport, MulticastLeavesTheChosenInterfaceWithTheChosenTtl) {
    QAM_REQUIRE_ROOT();
    qamtest::LoopbackNamespace ns;
    ASSERT_TRUE(ns.ok());
    qamtest::ScopedNetns inside(ns.name());
    ASSERT_TRUE(inside.ok());
    UdpListener listener(30000);
    ASSERT_TRUE(listener.bound());
    ASSERT_TRUE(listener.join("239.255.10.1", "127.0.0.1"));

    RtpTransport transport;
    ASSERT_EQ(transport.open(30100), 0);
    EXPECT_TRUE(transport.setMulticastTtl(255));
    EXPECT_TRUE(transport.setMulticastInterface("lo"));
    EXPECT_FALSE(transport.setMulticastInterface("no-such-interface"));
    ASSERT_TRUE(transport.setDestination("239.255.10.1", 30000));
    const uint8_t payload[] = {42};
    ASSERT_EQ(transport.sendPacket(payload, 1, 14, true, 90000 / 50), 13);
    int ttl = -1;
    const std::vector<uint8_t> packet = listener.receive(&ttl);
    ASSERT_EQ(packet.size(), 13u);
    EXPECT_EQ(packet[12], 42);
    EXPECT_EQ(ttl, 255);
}

namespace {

uint32_t read32(const std::vector<uint8_t>& data, size_t at) {
    return static_cast<uint32_t>(data[at]) << 24 | static_cast<uint32_t>(data[at + 1]) << 16 |
           static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3];
}

}  // namespace

// A sender report maps wall time to the RTP time of what was actually sent: after a stall (nothing
// sent for 600 ms, so the RTP clock stood still) and after the transport was closed and opened again,
// the report's RTP time is that of the packet just sent, not the time since the first packet. Every
// stream names itself with a CNAME of its own.
TEST(RtpTransport, SenderReportsFollowStallsAndReopens) {
    const int destination = RtpTransport::findFreePortPair(26000, 26998);
    ASSERT_GT(destination, 0);
    UdpListener rtp(destination), rtcp(destination + 1);
    ASSERT_TRUE(rtp.bound() && rtcp.bound());
    RtpTransport transport;
    transport.setClockRate(8000);
    transport.setReportIntervalMs(0);  // a report after every packet
    const uint8_t payload[160] = {};
    // Sends one packet after pauseMs; returns its timestamp minus the RTP time of the report after it.
    const auto reportLag = [&](int pauseMs) -> int64_t {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        EXPECT_EQ(transport.sendPacket(payload, 160, 0, true, 160), 172);
        const std::vector<uint8_t> packet = rtp.receive();
        const std::vector<uint8_t> report = rtcp.receive();
        if (packet.size() < 12 || report.size() < 28 || report[1] != 200) {
            ADD_FAILURE() << "no packet or no sender report";
            return INT64_MAX;
        }
        return static_cast<int32_t>(read32(report, 16) - read32(packet, 4));
    };
    const struct {
        const char* name;
        int pauseMs;
        bool reopen;
    } cases[] = {
        {"steady", 20, false}, {"steady", 20, false},         {"after a stall", 600, false},
        {"steady", 20, false}, {"after a reopen", 300, true}, {"steady", 20, false},
    };
    int port = RtpTransport::findFreePortPair(27000, 27998);
    ASSERT_EQ(transport.open(port), 0);
    ASSERT_TRUE(transport.setDestination("127.0.0.1", destination));
    for (const auto& c : cases) {
        if (c.reopen) {
            transport.close();
            port = RtpTransport::findFreePortPair(port + 2, 27998);
            ASSERT_EQ(transport.open(port), 0);
            ASSERT_TRUE(transport.setDestination("127.0.0.1", destination));
        }
        // The report leaves right after the packet: at most 50 ms (400 units) apart even when loaded.
        const int64_t lag = reportLag(c.pauseMs);
        EXPECT_GE(lag, 0) << c.name;
        EXPECT_LE(lag, 400) << c.name;
    }

    // The CNAME item of the reports: "quorva-<SSRC>@<host>", different for another stream.
    transport.sendPacket(payload, 160, 0, true, 160);
    rtp.receive();
    const std::vector<uint8_t> report = rtcp.receive();
    ASSERT_GE(report.size(), 40u);
    ASSERT_EQ(report[29], 202);
    ASSERT_EQ(report[36], 1);
    const QByteArray cname(reinterpret_cast<const char*>(report.data()) + 38, report[37]);
    EXPECT_EQ(cname, transport.cname());
    EXPECT_TRUE(
        cname.startsWith("quorva-" + QByteArray::number(transport.ssrc(), 16).rightJustified(8, '0') + "@"))
        << cname.constData();
    RtpTransport other;
    EXPECT_NE(other.cname(), transport.cname());
}
