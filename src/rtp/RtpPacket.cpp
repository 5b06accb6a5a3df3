#include "rtp/RtpPacket.h"

#include <cstring>

namespace RtpPacket {

static void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

static void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

static uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

static uint32_t get32(const uint8_t* p) {
    return (static_cast<uint32_t>(get16(p)) << 16) | get16(p + 2);
}

void build(const RtpHeader& header, const uint8_t* payload, int length, std::vector<uint8_t>& out) {
    out.resize(kHeaderSize + (length > 0 ? length : 0));
    out[0] = 0x80;  // version 2, no padding, no extension, no CSRC
    out[1] = static_cast<uint8_t>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F));
    put16(&out[2], header.sequence);
    put32(&out[4], header.timestamp);
    put32(&out[8], header.ssrc);
    if (length > 0) {
        std::memcpy(&out[kHeaderSize], payload, length);
    }
}

bool parse(const uint8_t* data, int length, RtpPacketView& view) {
    if (!data || length < kHeaderSize || (data[0] >> 6) != 2) {
        return false;
    }
    int offset = kHeaderSize + 4 * (data[0] & 0x0F);
    if (offset > length) {
        return false;
    }
    if (data[0] & 0x10) {  // header extension: 4-byte header, then its length in words
        if (offset + 4 > length) {
            return false;
        }
        offset += 4 + 4 * get16(data + offset + 2);
        if (offset > length) {
            return false;
        }
    }
    int end = length;
    if (data[0] & 0x20) {  // padding: the last byte counts the padding bytes
        const int padding = data[length - 1];
        if (padding == 0 || offset + padding > length) {
            return false;
        }
        end -= padding;
    }
    view.header.marker = (data[1] & 0x80) != 0;
    view.header.payloadType = data[1] & 0x7F;
    view.header.sequence = get16(data + 2);
    view.header.timestamp = get32(data + 4);
    view.header.ssrc = get32(data + 8);
    view.packet = data;
    view.packetLength = length;
    view.payload = data + offset;
    view.payloadLength = end - offset;
    return true;
}

}  // namespace RtpPacket
