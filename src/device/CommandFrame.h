#pragma once
// The command frame of the devices: an ARP-typed Ethernet frame whose ARP request is followed by the
// magic 0x88 0x88, a small header and the JSON text (60 header bytes, big-endian fields). Any thread.

#include <QByteArray>
#include <cstdint>

class PacketBuffer;

namespace CommandFrame {

constexpr int kHeaderSize = 60;
constexpr int kEtherTypeOffset = 12;
constexpr int kSenderMacOffset = 22;
constexpr int kSenderIpOffset = 28;
constexpr int kMagicOffset = 42;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint8_t kMagic = 0x88;
// Longest JSON text a command may carry (the devices' command buffer is 1024 bytes with its NUL).
constexpr int kMaxCommandText = 1023;

struct Addresses {
    uint8_t destinationMac[6];
    uint8_t destinationIp[4];
    uint8_t sourceMac[6];
    uint8_t sourceIp[4];
};

// The frame around text (not NUL-terminated on the wire); nullptr when it would not fit a frame.
PacketBuffer* build(const Addresses& addresses, const QByteArray& text);

// ARP-typed, long enough to hold the header, and carrying the magic.
bool isCommandFrame(const uint8_t* data, int length);
uint16_t etherType(const uint8_t* data, int length);
// The JSON text of a command frame (bytes from offset 60 to the end, up to a NUL if any).
QByteArray text(const uint8_t* data, int length);

}  // namespace CommandFrame
