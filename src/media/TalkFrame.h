#pragma once
// The binary frames of a browser talk: one WebSocket binary message carries 20 ms of microphone audio
// behind a 12-byte header. All header fields are big-endian (a JavaScript DataView's default):
//
//   offset  size  field
//   0       1     version, 1
//   1       1     codec: 1 = Opus, 2 = PCM (signed 16-bit little-endian samples, interleaved)
//   2       2     payload length in bytes; the message is exactly 12 + this long
//   4       4     sequence number: +1 per frame for the whole talk, any start value, wraps at 2^32
//   8       4     sender's capture time of the frame in milliseconds (any origin), wraps at 2^32
//   12      n     payload: one Opus packet of exactly 20 ms (48 kHz), or 20 ms of PCM
//                 (sampleRate / 50 x channels samples, so 1920 bytes for 48 kHz mono)
//
// The codec, rate and channels are fixed for a talk by its start message (TalkControl.h); a frame
// whose codec byte or size does not match them is refused. docs/talk-protocol.md is the full account.
// Pure functions; any thread.

#include <cstdint>
#include <vector>

namespace TalkFrame {

constexpr int kHeaderBytes = 12;
constexpr uint8_t kVersion = 1;
constexpr int kFrameMs = 20;
// Opus's own limit for one 20 ms frame.
constexpr int kMaxOpusBytes = 1275;
// PCM at the highest rate and channel count accepted: 48 kHz stereo.
constexpr int kMaxPcmBytes = 48000 / 50 * 2 * 2;
constexpr int kMaxPayloadBytes = kMaxPcmBytes;
// A longer message is refused before anything else is looked at.
constexpr int kMaxMessageBytes = kHeaderBytes + kMaxPayloadBytes;

enum class Codec : uint8_t { Opus = 1, Pcm = 2 };

// What a talk sends, as its start message states it.
struct Format {
    Codec codec = Codec::Opus;
    int sampleRate = 48000;  // Opus: 48000 only; PCM: 8000, 16000, 24000, 32000, 44100 or 48000
    int channels = 1;        // 1 or 2

    bool isValid() const;
    // Samples per channel in one frame.
    int frameSamples() const { return sampleRate / 50; }
    // Payload bytes of a PCM frame (0 for Opus, whose packets vary).
    int pcmFrameBytes() const;
};

struct Header {
    uint8_t version = 0;
    Codec codec = Codec::Opus;
    uint16_t payloadBytes = 0;
    uint32_t sequence = 0;
    uint32_t timestampMs = 0;
};

enum class ParseError {
    None,
    TooShort,        // fewer bytes than a header
    TooLong,         // more than kMaxMessageBytes
    BadVersion,      // version is not 1
    BadCodec,        // codec byte neither 1 nor 2
    LengthMismatch,  // the length field disagrees with the message's size
    EmptyPayload,    // a header without audio
};

// Reads a message's header; on success *payload points into data just past the header.
ParseError parse(const uint8_t* data, int size, Header* header, const uint8_t** payload);
// A short English name of an error for log lines ("too short", ...).
const char* errorText(ParseError error);
// A complete message (the sending side: tests, tools, benchmarks). Empty when the payload is longer
// than kMaxPayloadBytes.
std::vector<uint8_t> build(Codec codec, uint32_t sequence, uint32_t timestampMs, const uint8_t* payload,
                           int payloadBytes);

}  // namespace TalkFrame
