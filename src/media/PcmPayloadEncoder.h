#pragma once
// Turns 16-bit PCM (spoken text, a browser's microphone) into the ready-to-send payloads of a zone
// codec through AVPacketConverter: 20 ms each for G.711, G.722 and L16, 1152-sample frames for MP3.
// The payload bytes are what the converter gives (MP3 frames without the 4-byte RTP header, which
// AudioPacket::setData adds; L16 as the converter writes it), with their duration and level.
// No FFmpeg type in this header. Threads: not thread-safe; one owner calls everything.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/AudioLevel.h"
#include "media/AudioPacket.h"

class AVPacketConverter;

struct EncodedPayload {
    std::vector<uint8_t> bytes;
    double seconds = 0.0;  // audio in it
    AudioLevel level;      // of the audio in it (unknown for G.722)
};

class PcmPayloadEncoder {
public:
    PcmPayloadEncoder();
    ~PcmPayloadEncoder();
    PcmPayloadEncoder(const PcmPayloadEncoder&) = delete;
    PcmPayloadEncoder& operator=(const PcmPayloadEncoder&) = delete;

    // Input: interleaved signed 16-bit samples at sampleRate with channels; output: the zone codec
    // (RTP payload type, ZoneCodec). False for an unknown codec or an input the converter refuses.
    bool open(int sampleRate, int channels, int codec);
    bool isOpen() const;
    int codec() const { return m_codec; }

    // frames = samples per channel.
    void push(const int16_t* interleaved, int frames);
    // End of input: the last partial payload is padded with silence. Push needs a new open after it.
    void finish();
    // The next payload, false when none is ready.
    bool pop(EncodedPayload* payload);
    // The next payload as a zone's packet (codec, duration, level and the PCM format it came from);
    // null when none is ready.
    AudioPacketPtr popPacket();
    int pendingPayloads() const;
    void close();

private:
    std::unique_ptr<AVPacketConverter> m_converter;
    int m_codec = -1;
    int m_sampleRate = 0;
    int m_channels = 0;
};
