#include "media/AVPacketConverter.h"

// The converter's life cycle and its pass-through path: open, push, flush, pop, close, and the
// payloads that leave as they came (PCM cut into 20 ms pieces, MPEG audio frames).
#include "media/AVPacketConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "core/RDLog.h"
#include "media/AVPacketConverterCodecs.h"

using AVPacketConverterCodecs::normaliseLayout;

namespace {

bool sameFormat(const AVCodecParameters* a, const AVCodecParameters* b) {
    return a->sample_rate == b->sample_rate && a->format == b->format && a->codec_id == b->codec_id &&
           av_channel_layout_compare(&a->ch_layout, &b->ch_layout) == 0;
}

// Bytes of 20 ms of a sample-based codec that can be cut anywhere on a sample boundary; 0 otherwise.
int pieceBytesFor(const AVCodecParameters* p) {
    const int samples = p->sample_rate / 50;
    const int channels = p->ch_layout.nb_channels;
    switch (p->codec_id) {
        case AV_CODEC_ID_PCM_MULAW:
        case AV_CODEC_ID_PCM_ALAW:
            return samples * channels;
        case AV_CODEC_ID_PCM_S16LE:
            return samples * channels * 2;
        case AV_CODEC_ID_ADPCM_G722:
            return samples * channels / 2;
        default:
            return 0;
    }
}

// A key packet holding a copy of bytes; nullptr when it cannot be allocated.
AVPacket* packetOf(const uint8_t* data, int bytes) {
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, bytes) < 0) {
        av_packet_free(&packet);
        return nullptr;
    }
    std::memcpy(packet->data, data, bytes);
    packet->flags |= AV_PKT_FLAG_KEY;
    return packet;
}

}  // namespace

AVPacketConverter::AVPacketConverter() = default;

AVPacketConverter::~AVPacketConverter() {
    close();
}

int AVPacketConverter::outputSampleRate() const {
    return m_output ? m_output->sample_rate : 0;
}

int AVPacketConverter::outputChannels() const {
    return m_output ? m_output->ch_layout.nb_channels : 0;
}

bool AVPacketConverter::open(const AVCodecParameters* input, const AVCodecParameters* output) {
    close();
    if (!input || !output) {
        return false;
    }
    m_input = avcodec_parameters_alloc();
    m_output = avcodec_parameters_alloc();
    if (!m_input || !m_output || avcodec_parameters_copy(m_input, input) < 0 ||
        avcodec_parameters_copy(m_output, output) < 0) {
        close();
        return false;
    }
    m_input->codec_type = AVMEDIA_TYPE_AUDIO;
    m_output->codec_type = AVMEDIA_TYPE_AUDIO;
    normaliseLayout(&m_input->ch_layout);
    if (m_output->codec_id == AV_CODEC_ID_NONE || m_output->sample_rate <= 0 ||
        m_output->ch_layout.nb_channels <= 0) {
        RDLOG("no encoder for the output format (codec id %d)\n", m_output->codec_id);
        close();
        return false;
    }
    if (sameFormat(m_input, m_output)) {
        m_converting = false;
        m_pieceBytes = pieceBytesFor(m_output);
        m_frameSamples = m_output->sample_rate / 50;
        m_open = true;
        return true;
    }
    if (m_input->ch_layout.nb_channels <= 0 || !openCodecs()) {
        close();
        return false;
    }
    m_converting = true;
    m_open = true;
    return true;
}

void AVPacketConverter::push(const AVPacket* packet) {
    if (!m_open || m_flushed || !packet) {
        return;
    }
    if (!m_converting) {
        passThrough(packet);
        return;
    }
    decode(packet);
}

void AVPacketConverter::pushPcm(const uint8_t* data, int bytes) {
    if (!data || bytes <= 0) {
        return;
    }
    AVPacket* packet = packetOf(data, bytes);
    if (!packet) {
        return;
    }
    push(packet);
    av_packet_free(&packet);
}

void AVPacketConverter::queueReady(AVPacket* packet, const AudioLevel& level) {
    m_ready.push_back({packet, level});
}

void AVPacketConverter::emitPcmPiece(const uint8_t* data, int bytes) {
    AVPacket* packet = packetOf(data, bytes);
    if (!packet) {
        return;
    }
    packet->time_base = AVRational{1, m_output->sample_rate};
    packet->duration = static_cast<int64_t>(bytes) * m_frameSamples / m_pieceBytes;
    AudioLevel level;
    switch (m_output->codec_id) {
        case AV_CODEC_ID_PCM_MULAW:
            level = AudioLevel::ofMulaw(data, bytes);
            break;
        case AV_CODEC_ID_PCM_ALAW:
            level = AudioLevel::ofAlaw(data, bytes);
            break;
        case AV_CODEC_ID_PCM_S16LE:
            level = AudioLevel::ofS16Bytes(data, bytes / 2);
            break;
        default:
            break;  // G.722 is not decoded for its level
    }
    queueReady(packet, level);
}

namespace {

// Samples and sample rate of the MPEG audio frame that data starts with; false when data does not
// start with a frame header.
bool mpegAudioFrame(const uint8_t* data, int size, int* samples, int* sampleRate) {
    if (!data || size < 4 || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) {
        return false;
    }
    const int version = (data[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    const int layer = (data[1] >> 1) & 3;    // 3 layer I, 2 layer II, 1 layer III, 0 reserved
    const int rateIndex = (data[2] >> 2) & 3;
    if (version == 1 || layer == 0 || rateIndex == 3) {
        return false;
    }
    static const int kRates[3] = {44100, 48000, 32000};
    *sampleRate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    *samples = layer == 3 ? 384 : (layer == 2 || version == 3) ? 1152 : 576;
    return true;
}

// No codec frame the zones pass through lasts longer (1152 samples at 8 kHz is 0.144 s).
constexpr double kLongestFrameSeconds = 0.2;

}  // namespace

void AVPacketConverter::passThrough(const AVPacket* packet) {
    if (m_pieceBytes > 0) {  // sample-based: re-cut into 20 ms pieces, bytes unchanged
        m_pending.insert(m_pending.end(), packet->data, packet->data + packet->size);
        size_t offset = 0;
        while (m_pending.size() - offset >= static_cast<size_t>(m_pieceBytes)) {
            emitPcmPiece(m_pending.data() + offset, m_pieceBytes);
            offset += m_pieceBytes;
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(offset));
        return;
    }
    AVPacket* copy = av_packet_clone(packet);
    if (!copy) {
        return;
    }
    // The frame's own header is the truth about its length: a damaged file's packet durations are
    // not, and the zone's pacing and RTP clock follow them.
    int frameSamples = 0;
    int frameRate = 0;
    if (mpegAudioFrame(copy->data, copy->size, &frameSamples, &frameRate)) {
        copy->time_base = AVRational{1, frameRate};
        copy->duration = frameSamples;
    } else if (const double seconds = packetSeconds(copy); seconds <= 0.0 || seconds > kLongestFrameSeconds) {
        // No usable duration from the demuxer: one codec frame.
        const int samples = m_input->frame_size > 0                ? m_input->frame_size
                            : m_input->codec_id == AV_CODEC_ID_MP3 ? 1152
                                                                   : m_input->sample_rate / 50;
        copy->time_base = AVRational{1, m_input->sample_rate};
        copy->duration = samples;
    }
    queueReady(copy, passThroughLevel(packet, packetSeconds(copy)));
}

void AVPacketConverter::flush() {
    if (!m_open || m_flushed) {
        return;
    }
    m_flushed = true;
    if (!m_converting) {
        if (!m_pending.empty() && m_pieceBytes > 0) {
            emitPcmPiece(m_pending.data(), static_cast<int>(m_pending.size()));
        }
        m_pending.clear();
        return;
    }
    if (m_decoder && avcodec_send_packet(m_decoder, nullptr) >= 0) {
        receiveFrames();
    }
    if (m_resampler) {
        const int capacity = swr_get_out_samples(m_resampler, 0);
        if (capacity > 0 && capacity <= m_resampleCapacity) {
            appendToFifo(m_resampleBuffer, swr_convert(m_resampler, m_resampleBuffer, capacity, nullptr, 0));
        }
    }
    encodeFromFifo(true);
    if (avcodec_send_frame(m_encoder, nullptr) >= 0) {
        receiveEncoded();
    }
}

AVPacket* AVPacketConverter::pop(AudioLevel* level) {
    if (m_ready.empty()) {
        return nullptr;
    }
    const Ready ready = m_ready.front();
    m_ready.pop_front();
    if (level) {
        *level = ready.level;
    }
    return ready.packet;
}

void AVPacketConverter::clearOutput() {
    for (Ready& ready : m_ready) {
        av_packet_free(&ready.packet);
    }
    m_ready.clear();
}

void AVPacketConverter::close() {
    clearOutput();
    avcodec_free_context(&m_decoder);
    avcodec_free_context(&m_encoder);
    swr_free(&m_resampler);
    swr_free(&m_downmixer);
    if (m_resamplerLayout) {
        av_channel_layout_uninit(m_resamplerLayout);
        av_freep(&m_resamplerLayout);
    }
    m_resamplerRate = 0;
    m_resamplerFormat = -1;
    av_frame_free(&m_decoded);
    av_frame_free(&m_encoderFrame);
    if (m_fifo) {
        av_audio_fifo_free(m_fifo);
        m_fifo = nullptr;
    }
    freeSampleBuffer(&m_resampleBuffer);
    m_resampleCapacity = 0;
    freeSampleBuffer(&m_downmixBuffer);
    m_downmixCapacity = 0;
    avcodec_parameters_free(&m_input);
    avcodec_parameters_free(&m_output);
    m_pending.clear();
    m_encodingLevels.clear();
    m_heldLevel = AudioLevel();
    m_levelRunFrames = 0;
    m_levelMeasured = 0;
    m_levelSkipSeconds = 0.0;
    m_pieceBytes = 0;
    m_frameSamples = 0;
    m_nextPts = 0;
    m_open = false;
    m_converting = false;
    m_flushed = false;
}
