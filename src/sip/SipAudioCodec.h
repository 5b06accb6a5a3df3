#pragma once
// Audio codecs of calls: G.711 mu-law / A-law (table driven) and Opus, converting between 16-bit
// little-endian PCM and the coded payload. One codec object is used by one thread at a time.

#include <cstdint>

#include "sip/SipPayload.h"

struct OpusDecoder;
struct OpusEncoder;

class SipAudioDecoder {
public:
    virtual ~SipAudioDecoder() = default;
    // Keeps a copy of the format; 0 on success, a negative library error otherwise.
    virtual int init(const SipPayload& payload);
    virtual void release() {}
    // PCM bytes written to out, 0 or less when nothing usable came out.
    virtual int decode(const uint8_t* in, int inBytes, uint8_t* out, int outBytes);
    const SipPayload& payload() const { return m_payload; }

protected:
    SipPayload m_payload;
};

class SipAudioEncoder {
public:
    virtual ~SipAudioEncoder() = default;
    virtual int init(const SipPayload& payload);
    virtual void release() {}
    // Coded bytes written to out, 0 or less when nothing usable came out.
    virtual int encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int outBytes);
    const SipPayload& payload() const { return m_payload; }

protected:
    SipPayload m_payload;
};

class SipPCMUDecoder : public SipAudioDecoder {
public:
    int decode(const uint8_t* in, int inBytes, uint8_t* out, int outBytes) override;
};

class SipPCMADecoder : public SipAudioDecoder {
public:
    int decode(const uint8_t* in, int inBytes, uint8_t* out, int outBytes) override;
};

class SipPCMUEncoder : public SipAudioEncoder {
public:
    int encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int outBytes) override;
};

class SipPCMAEncoder : public SipAudioEncoder {
public:
    int encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int outBytes) override;
};

class SipOpusDecoder : public SipAudioDecoder {
public:
    ~SipOpusDecoder() override;
    int init(const SipPayload& payload) override;
    void release() override;
    // Packets of 360 bytes and more are logged and dropped (result 0).
    int decode(const uint8_t* in, int inBytes, uint8_t* out, int outBytes) override;

private:
    OpusDecoder* m_decoder = nullptr;
};

class SipOpusEncoder : public SipAudioEncoder {
public:
    ~SipOpusEncoder() override;
    int init(const SipPayload& payload) override;
    void release() override;
    int encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int outBytes) override;

private:
    OpusEncoder* m_encoder = nullptr;
};

// The G.711 tables, for the codecs above and for tests.
namespace SipG711 {
int16_t ulawToLinear(uint8_t code);
int16_t alawToLinear(uint8_t code);
uint8_t linearToUlaw(int16_t sample);
uint8_t linearToAlaw(int16_t sample);
}  // namespace SipG711
