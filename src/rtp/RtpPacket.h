#pragma once
// RTP packets (RFC 3550): the 12-byte header and its parser. Any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

struct RtpHeader {
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
};

// A parsed packet; payload points into the buffer that was parsed.
struct RtpPacketView {
    RtpHeader header;
    const uint8_t* packet = nullptr;
    int packetLength = 0;
    const uint8_t* payload = nullptr;
    int payloadLength = 0;
    uint32_t sourceAddress = 0;  // network order; 0 when not received from a socket
    uint16_t sourcePort = 0;     // host order
};

namespace RtpPacket {

constexpr int kHeaderSize = 12;

// Appends header and payload to out (cleared first).
void build(const RtpHeader& header, const uint8_t* payload, int length, std::vector<uint8_t>& out);
// False for anything that is not a well-formed version 2 RTP packet (short, bad CSRC count,
// extension or padding running past the end).
bool parse(const uint8_t* data, int length, RtpPacketView& view);

}  // namespace RtpPacket
