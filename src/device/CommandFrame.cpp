/*
 * Builds and reads the devices' command frames. build lays out the 60-byte header in a zeroed
 * stack buffer of PacketBuffer::kMaxFrame bytes, writes multi-byte fields big-endian through put16
 * and put32, appends the JSON text and hands the bytes to PacketBuffer::create. etherType,
 * isCommandFrame and text read received bytes and check the length before each read.
 */
#include "device/CommandFrame.h"

#include <cstring>

#include "device/PacketBuffer.h"

namespace CommandFrame {

namespace {

// Writes value big-endian: 0x1234 gives p[0] = 0x12 and p[1] = 0x34.
void put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// Two put16 calls with the high half first, so 0x00010203 becomes the bytes 00 01 02 03.
void put32(uint8_t* p, uint32_t value) {
    put16(p, static_cast<uint16_t>(value >> 16));
    put16(p + 2, static_cast<uint16_t>(value));
}

}  // namespace

PacketBuffer* build(const Addresses& a, const QByteArray& text) {
    const int length = kHeaderSize + static_cast<int>(text.size());
    // Checked before the stack buffer is used: a text longer than kMaxFrame - 60 bytes would
    // overrun frame in the copy below.
    if (length > PacketBuffer::kMaxFrame) {
        return nullptr;
    }
    // Zero-initialised, so every byte not written below (55..57 and everything after the text)
    // goes out as 0.
    uint8_t frame[PacketBuffer::kMaxFrame] = {};
    std::memcpy(frame + 0, a.destinationMac, 6);
    std::memcpy(frame + 6, a.sourceMac, 6);
    put16(frame + 12, kEtherTypeArp);
    put16(frame + 14, 0x0001);  // hardware type Ethernet
    put16(frame + 16, 0x0800);  // protocol type IPv4
    frame[18] = 6;
    frame[19] = 4;
    put16(frame + 20, 0x0001);  // request
    std::memcpy(frame + 22, a.sourceMac, 6);
    std::memcpy(frame + 28, a.sourceIp, 4);
    std::memcpy(frame + 32, a.destinationMac, 6);
    std::memcpy(frame + 38, a.destinationIp, 4);
    frame[42] = kMagic;
    frame[43] = kMagic;
    frame[44] = 0x01;
    // The same value l, 18 plus the text length, goes into three fields: 45 and 58 as 16 bits, 51
    // as 32 bits. A 100-byte text gives 118 in each.
    const uint32_t l = 18 + static_cast<uint32_t>(text.size());
    put16(frame + 45, static_cast<uint16_t>(l));
    put32(frame + 47, 0);
    put32(frame + 51, l);
    // 55..57 stay zero
    put16(frame + 58, static_cast<uint16_t>(l));
    // No terminating NUL is copied, and create receives only kHeaderSize + text.size() bytes.
    std::memcpy(frame + kHeaderSize, text.constData(), static_cast<size_t>(text.size()));
    return PacketBuffer::create(frame, length);
}

uint16_t etherType(const uint8_t* data, int length) {
    // Null data or fewer than 14 bytes gives 0. That never equals kEtherTypeArp, so callers need
    // no separate length test.
    if (!data || length < kEtherTypeOffset + 2) {
        return 0;
    }
    return static_cast<uint16_t>((data[kEtherTypeOffset] << 8) | data[kEtherTypeOffset + 1]);
}

bool isCommandFrame(const uint8_t* data, int length) {
    // The length test comes first, so the magic bytes at 42 and 43 are read only when the whole
    // 60-byte header is present.
    return length >= kHeaderSize && etherType(data, length) == kEtherTypeArp &&
           data[kMagicOffset] == kMagic && data[kMagicOffset + 1] == kMagic;
}

QByteArray text(const uint8_t* data, int length) {
    // Exactly 60 bytes is a header with no text, so the result is an empty array.
    if (!data || length <= kHeaderSize) {
        return QByteArray();
    }
    const char* begin = reinterpret_cast<const char*>(data + kHeaderSize);
    // The search is bounded by the frame length, so a text without a NUL ends at the end of the
    // frame.
    const void* nul = std::memchr(begin, 0, static_cast<size_t>(length - kHeaderSize));
    const int size = nul ? static_cast<int>(static_cast<const char*>(nul) - begin) : length - kHeaderSize;
    return QByteArray(begin, size);
}

}  // namespace CommandFrame
