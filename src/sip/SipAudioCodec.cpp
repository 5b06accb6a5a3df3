#include "sip/SipAudioCodec.h"

#include <opus/opus.h>

#include <array>
#include <cstring>

#include "core/RDLog.h"

namespace {

// mu-law: complemented code, 3-bit segment, 4-bit step; values are in 16-bit scale (4 x G.711's 14 bits).
int16_t expandUlaw(uint8_t code) {
    const uint8_t bits = static_cast<uint8_t>(~code);
    const int segment = (bits >> 4) & 0x07;
    const int step = bits & 0x0F;
    const int magnitude = (((step << 3) + 0x84) << segment) - 0x84;
    return static_cast<int16_t>((bits & 0x80) ? -magnitude : magnitude);
}

// A-law: even bits inverted, 3-bit segment, 4-bit step; values in 16-bit scale (8 x G.711's 13 bits).
int16_t expandAlaw(uint8_t code) {
    const uint8_t bits = code ^ 0x55;
    const int segment = (bits >> 4) & 0x07;
    const int step = bits & 0x0F;
    int magnitude = (step << 4) + 8;  // middle of the step
    if (segment > 0) {
        magnitude = ((step << 4) + 0x108) << (segment - 1);
    }
    return static_cast<int16_t>((bits & 0x80) ? magnitude : -magnitude);
}

uint8_t compressUlaw(int sample) {
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    // G.711 works on 14 bits; a negative value is taken in one's complement, so the steps are symmetric.
    const int value = sample >> 2;
    const uint8_t sign = value < 0 ? 0x00 : 0x80;
    int magnitude = (value < 0 ? ~value : value) << 2;
    magnitude = (magnitude > kClip ? kClip : magnitude) + kBias;
    int segment = 0;
    while (segment < 7 && magnitude >= (0x100 << segment)) {
        ++segment;
    }
    const int step = (magnitude >> (segment + 3)) & 0x0F;
    return static_cast<uint8_t>(~(static_cast<uint8_t>(segment << 4) | step) & 0x7F) | sign;
}

uint8_t compressAlaw(int sample) {
    // 13-bit magnitude; negative values are one below their mirror (G.711's sign-magnitude rule).
    int value = sample >> 3;
    uint8_t sign = 0x80;
    if (value < 0) {
        sign = 0x00;
        value = -value - 1;
    }
    int segment = 0;
    while (segment < 8 && value > ((0x20 << segment) - 1)) {
        ++segment;
    }
    uint8_t code;
    if (segment >= 8) {
        code = 0x7F;
    } else {
        const int step = segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
        code = static_cast<uint8_t>((segment << 4) | step);
    }
    return static_cast<uint8_t>((code | sign) ^ 0x55);
}

struct G711Tables {
    std::array<int16_t, 256> ulawDecode{};
    std::array<int16_t, 256> alawDecode{};
    std::array<uint8_t, 16384> ulawEncode{};
    std::array<uint8_t, 16384> alawEncode{};
    G711Tables() {
        for (int code = 0; code < 256; ++code) {
            ulawDecode[code] = expandUlaw(static_cast<uint8_t>(code));
            alawDecode[code] = expandAlaw(static_cast<uint8_t>(code));
        }
        // Indexed by the top 14 bits of the sample's 16-bit pattern.
        for (int index = 0; index < 16384; ++index) {
            const int16_t sample = static_cast<int16_t>(static_cast<uint16_t>(index << 2));
            ulawEncode[index] = compressUlaw(sample);
            alawEncode[index] = compressAlaw(sample);
        }
    }
};

const G711Tables& tables() {
    static const G711Tables instance;
    return instance;
}

int16_t readSample(const uint8_t* pcm) {
    return static_cast<int16_t>(pcm[0] | (pcm[1] << 8));
}

void writeSample(uint8_t* out, int16_t sample) {
    out[0] = static_cast<uint8_t>(sample & 0xFF);
    out[1] = static_cast<uint8_t>((static_cast<uint16_t>(sample) >> 8) & 0xFF);
}

int decodeWith(const std::array<int16_t, 256>& table, const uint8_t* in, int inBytes, uint8_t* out,
               int outBytes) {
    if (!in || !out || inBytes <= 0) {
        return 0;
    }
    const int count = std::min(inBytes, outBytes / 2);
    for (int i = 0; i < count; ++i) {
        writeSample(out + 2 * i, table[in[i]]);
    }
    return 2 * count;
}

int encodeWith(const std::array<uint8_t, 16384>& table, const uint8_t* pcm, int pcmBytes, uint8_t* out,
               int outBytes) {
    if (!pcm || !out || pcmBytes < 2) {
        return 0;
    }
    const int count = std::min(pcmBytes / 2, outBytes);
    for (int i = 0; i < count; ++i) {
        out[i] = table[static_cast<uint16_t>(readSample(pcm + 2 * i)) >> 2];
    }
    return count;
}

}  // namespace

namespace SipG711 {
int16_t ulawToLinear(uint8_t code) {
    return tables().ulawDecode[code];
}
int16_t alawToLinear(uint8_t code) {
    return tables().alawDecode[code];
}
uint8_t linearToUlaw(int16_t sample) {
    return tables().ulawEncode[static_cast<uint16_t>(sample) >> 2];
}
uint8_t linearToAlaw(int16_t sample) {
    return tables().alawEncode[static_cast<uint16_t>(sample) >> 2];
}
}  // namespace SipG711

int SipAudioDecoder::init(const SipPayload& payload) {
    m_payload.assign(payload);
    m_payload.setPtime(payload.ptime());
    return 0;
}

int SipAudioDecoder::decode(const uint8_t*, int, uint8_t*, int) {
    return 0;
}

int SipAudioEncoder::init(const SipPayload& payload) {
    m_payload.assign(payload);
    m_payload.setPtime(payload.ptime());
    return 0;
}

int SipAudioEncoder::encode(const uint8_t*, int, uint8_t*, int) {
    return 0;
}

int SipPCMUDecoder::decode(const uint8_t* in, int inBytes, uint8_t* out, int outBytes) {
    return decodeWith(tables().ulawDecode, in, inBytes, out, outBytes);
}

int SipPCMADecoder::decode(const uint8_t* in, int inBytes, uint8_t* out, int outBytes) {
    return decodeWith(tables().alawDecode, in, inBytes, out, outBytes);
}

int SipPCMUEncoder::encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int outBytes) {
    return encodeWith(tables().ulawEncode, pcm, pcmBytes, out, outBytes);
}

int SipPCMAEncoder::encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int outBytes) {
    return encodeWith(tables().alawEncode, pcm, pcmBytes, out, outBytes);
}

// ---- Opus ----

SipOpusDecoder::~SipOpusDecoder() {
    release();
}

int SipOpusDecoder::init(const SipPayload& payload) {
    SipAudioDecoder::init(payload);
    int error = OPUS_OK;
    m_decoder = opus_decoder_create(payload.clockRate(), payload.channels(), &error);
    if (!m_decoder || error != OPUS_OK) {
        RDLOG("create decode err = %d\n", error);
        release();
        return error != OPUS_OK ? error : OPUS_ALLOC_FAIL;
    }
    error = opus_decoder_init(m_decoder, payload.clockRate(), payload.channels());
    if (error != OPUS_OK) {
        RDLOG("init decode err = %d\n", error);
        release();
        return error;
    }
    return 0;
}

void SipOpusDecoder::release() {
    if (m_decoder) {
        opus_decoder_destroy(m_decoder);
        m_decoder = nullptr;
    }
}

int SipOpusDecoder::decode(const uint8_t* in, int inBytes, uint8_t* out, int outBytes) {
    if (inBytes >= 360) {
        RDLOG("opus decode inLen = %d, outLen = %d, <---- <---- drop ----> ---->\n", inBytes, outBytes);
        return 0;
    }
    const int channels = m_payload.channels() > 0 ? m_payload.channels() : 1;
    if (!m_decoder || !in || inBytes <= 0 || !out) {
        return 0;
    }
    const int capacity = outBytes / (2 * channels);
    const int samples = opus_decode(m_decoder, in, inBytes, reinterpret_cast<opus_int16*>(out), capacity, 0);
    if (samples < 0) {
        return samples;
    }
    return samples * channels * 2;
}

SipOpusEncoder::~SipOpusEncoder() {
    release();
}

int SipOpusEncoder::init(const SipPayload& payload) {
    SipAudioEncoder::init(payload);
    int error = OPUS_OK;
    m_encoder = opus_encoder_create(payload.clockRate(), payload.channels(), OPUS_APPLICATION_AUDIO, &error);
    if (!m_encoder || error != OPUS_OK) {
        RDLOG("create encoder err = %d\n", error);
        m_encoder = nullptr;
        return error != OPUS_OK ? error : OPUS_ALLOC_FAIL;
    }
    opus_encoder_ctl(m_encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
    opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(payload.clockRate()));
    opus_encoder_ctl(m_encoder, OPUS_SET_VBR(0));
    opus_encoder_ctl(m_encoder, OPUS_SET_VBR_CONSTRAINT(0));
    opus_encoder_ctl(m_encoder, OPUS_SET_COMPLEXITY(10));
    opus_encoder_ctl(m_encoder, OPUS_SET_INBAND_FEC(0));
    opus_encoder_ctl(m_encoder, OPUS_SET_FORCE_CHANNELS(OPUS_AUTO));
    opus_encoder_ctl(m_encoder, OPUS_SET_DTX(0));
    opus_encoder_ctl(m_encoder, OPUS_SET_PACKET_LOSS_PERC(0));
    opus_encoder_ctl(m_encoder, OPUS_SET_LSB_DEPTH(16));
    opus_encoder_ctl(m_encoder, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_ARG));
    opus_encoder_ctl(m_encoder, OPUS_SET_APPLICATION(OPUS_APPLICATION_AUDIO));
    return 0;
}

void SipOpusEncoder::release() {
    if (m_encoder) {
        opus_encoder_destroy(m_encoder);
        m_encoder = nullptr;
    }
}

int SipOpusEncoder::encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int outBytes) {
    const int channels = m_payload.channels() > 0 ? m_payload.channels() : 1;
    if (!m_encoder || !pcm || !out) {
        return OPUS_BAD_ARG;
    }
    const int frameSize = pcmBytes / channels / 2;
    return opus_encode(m_encoder, reinterpret_cast<const opus_int16*>(pcm), frameSize, out, outBytes);
}
