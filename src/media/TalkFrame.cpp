#include "media/TalkFrame.h"

#include <algorithm>
#include <array>

namespace TalkFrame {

namespace {

constexpr std::array<int, 6> kPcmRates = {8000, 16000, 24000, 32000, 44100, 48000};

uint16_t read16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t read32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void write32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}

}  // namespace

bool Format::isValid() const {
    if (channels != 1 && channels != 2) {
        return false;
    }
    if (codec == Codec::Opus) {
        return sampleRate == 48000;
    }
    return codec == Codec::Pcm &&
           std::find(kPcmRates.begin(), kPcmRates.end(), sampleRate) != kPcmRates.end();
}

int Format::pcmFrameBytes() const {
    return codec == Codec::Pcm ? frameSamples() * channels * 2 : 0;
}

ParseError parse(const uint8_t* data, int size, Header* header, const uint8_t** payload) {
    if (!data || size < kHeaderBytes) {
        return ParseError::TooShort;
    }
    if (size > kMaxMessageBytes) {
        return ParseError::TooLong;
    }
    Header h;
    h.version = data[0];
    if (h.version != kVersion) {
        return ParseError::BadVersion;
    }
    if (data[1] != static_cast<uint8_t>(Codec::Opus) && data[1] != static_cast<uint8_t>(Codec::Pcm)) {
        return ParseError::BadCodec;
    }
    h.codec = static_cast<Codec>(data[1]);
    h.payloadBytes = read16(data + 2);
    if (h.payloadBytes != size - kHeaderBytes) {
        return ParseError::LengthMismatch;
    }
    if (h.payloadBytes == 0) {
        return ParseError::EmptyPayload;
    }
    h.sequence = read32(data + 4);
    h.timestampMs = read32(data + 8);
    if (header) {
        *header = h;
    }
    if (payload) {
        *payload = data + kHeaderBytes;
    }
    return ParseError::None;
}

const char* errorText(ParseError error) {
    switch (error) {
        case ParseError::None:
            return "no error";
        case ParseError::TooShort:
            return "shorter than a header";
        case ParseError::TooLong:
            return "longer than a frame can be";
        case ParseError::BadVersion:
            return "unknown version";
        case ParseError::BadCodec:
            return "unknown codec";
        case ParseError::LengthMismatch:
            return "length field does not match the message";
        case ParseError::EmptyPayload:
            return "no audio";
    }
    return "unknown error";
}

std::vector<uint8_t> build(Codec codec, uint32_t sequence, uint32_t timestampMs, const uint8_t* payload,
                           int payloadBytes) {
    if (payloadBytes < 0 || payloadBytes > kMaxPayloadBytes || (payloadBytes > 0 && !payload)) {
        return {};
    }
    std::vector<uint8_t> message(static_cast<size_t>(kHeaderBytes + payloadBytes));
    message[0] = kVersion;
    message[1] = static_cast<uint8_t>(codec);
    write16(message.data() + 2, static_cast<uint16_t>(payloadBytes));
    write32(message.data() + 4, sequence);
    write32(message.data() + 8, timestampMs);
    std::copy(payload, payload + payloadBytes, message.begin() + kHeaderBytes);
    return message;
}

}  // namespace TalkFrame
