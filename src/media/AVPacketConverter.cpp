#include "media/AVPacketConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "core/RDLog.h"
#include "media/ZoneCodec.h"

namespace {

const AVCodec* findEncoder(AVCodecID id) {
    // Two MP3 encoders may be built in; lame is the one with the rates and quality we want.
    if (id == AV_CODEC_ID_MP3) {
        if (const AVCodec* lame = avcodec_find_encoder_by_name("libmp3lame")) {
            return lame;
        }
    }
    return avcodec_find_encoder(id);
}

const char* errorText(int code, char* buffer, size_t size) {
    av_strerror(code, buffer, size);
    return buffer;
}

// A channel layout with a known order: unspecified layouts become the default for their count.
void normaliseLayout(AVChannelLayout* layout) {
    if (layout->order == AV_CHANNEL_ORDER_UNSPEC && layout->nb_channels > 0) {
        const int count = layout->nb_channels;
        av_channel_layout_uninit(layout);
        av_channel_layout_default(layout, count);
    }
}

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

AVSampleFormat pcmSampleFormat(PcmSampleFormat format, AVCodecID* codecId) {
    switch (format) {
        case PcmSampleFormat::U8:
            *codecId = AV_CODEC_ID_PCM_U8;
            return AV_SAMPLE_FMT_U8;
        case PcmSampleFormat::S16:
            *codecId = AV_CODEC_ID_PCM_S16LE;
            return AV_SAMPLE_FMT_S16;
        case PcmSampleFormat::S32:
            *codecId = AV_CODEC_ID_PCM_S32LE;
            return AV_SAMPLE_FMT_S32;
        case PcmSampleFormat::F32:
            *codecId = AV_CODEC_ID_PCM_F32LE;
            return AV_SAMPLE_FMT_FLT;
        case PcmSampleFormat::F64:
            *codecId = AV_CODEC_ID_PCM_F64LE;
            return AV_SAMPLE_FMT_DBL;
    }
    *codecId = AV_CODEC_ID_NONE;
    return AV_SAMPLE_FMT_NONE;
}

// MP3 output: 44100 Hz, stereo and planar float when the encoder offers them, else its first choice.
void fillMp3Parameters(AVCodecParameters* p) {
    const AVCodec* encoder = findEncoder(AV_CODEC_ID_MP3);
    if (!encoder) {
        return;
    }
    p->codec_id = AV_CODEC_ID_MP3;
    p->sample_rate = 44100;
    if (encoder->supported_samplerates) {
        bool found = false;
        for (const int* rate = encoder->supported_samplerates; *rate; ++rate) {
            found = found || *rate == 44100;
        }
        if (!found) {
            p->sample_rate = encoder->supported_samplerates[0];
        }
    }
    av_channel_layout_default(&p->ch_layout, 2);
    if (encoder->ch_layouts && encoder->ch_layouts[0].nb_channels > 0) {
        bool found = false;
        for (const AVChannelLayout* layout = encoder->ch_layouts; layout->nb_channels; ++layout) {
            found = found || av_channel_layout_compare(layout, &p->ch_layout) == 0;
        }
        if (!found) {
            av_channel_layout_uninit(&p->ch_layout);
            av_channel_layout_copy(&p->ch_layout, &encoder->ch_layouts[0]);
        }
    }
    p->format = AV_SAMPLE_FMT_FLTP;
    if (encoder->sample_fmts) {
        bool found = false;
        for (const AVSampleFormat* format = encoder->sample_fmts; *format != AV_SAMPLE_FMT_NONE; ++format) {
            found = found || *format == AV_SAMPLE_FMT_FLTP;
        }
        if (!found) {
            p->format = encoder->sample_fmts[0];
        }
    }
    p->bit_rate = 128000;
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

AVCodecParameters* AVPacketConverter::createOutputParameters(int codec) {
    AVCodecParameters* p = avcodec_parameters_alloc();
    if (!p) {
        return nullptr;
    }
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    if (codec == ZoneCodec::MPA) {
        fillMp3Parameters(p);
        return p;
    }
    switch (codec) {
        case ZoneCodec::PCMU:
            p->codec_id = AV_CODEC_ID_PCM_MULAW;
            break;
        case ZoneCodec::PCMA:
            p->codec_id = AV_CODEC_ID_PCM_ALAW;
            break;
        case ZoneCodec::G722:
            p->codec_id = AV_CODEC_ID_ADPCM_G722;
            p->bit_rate = 64000;
            break;
        case ZoneCodec::L16Stereo:
        case ZoneCodec::L16Mono:
            p->codec_id = AV_CODEC_ID_PCM_S16LE;
            break;
        default:
            return p;
    }
    p->sample_rate = ZoneCodec::sampleRate(codec);
    av_channel_layout_default(&p->ch_layout, ZoneCodec::channels(codec));
    p->format = AV_SAMPLE_FMT_S16;
    return p;
}

AVCodecParameters* AVPacketConverter::createPcmParameters(PcmSampleFormat format, int sampleRate,
                                                          int channels) {
    if (sampleRate < 1 || channels < 1) {
        return nullptr;
    }
    AVCodecParameters* p = avcodec_parameters_alloc();
    if (!p) {
        return nullptr;
    }
    AVCodecID codecId = AV_CODEC_ID_NONE;
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->format = pcmSampleFormat(format, &codecId);
    p->codec_id = codecId;
    p->sample_rate = sampleRate;
    av_channel_layout_default(&p->ch_layout, channels);
    return p;
}

double AVPacketConverter::packetSeconds(const AVPacket* packet) {
    if (!packet || packet->duration <= 0 || packet->time_base.num <= 0 || packet->time_base.den <= 0) {
        return 0.0;
    }
    return static_cast<double>(packet->duration) * av_q2d(packet->time_base);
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

bool AVPacketConverter::openDecoder() {
    const AVCodec* codec = avcodec_find_decoder(m_input->codec_id);
    if (!codec) {
        RDLOG("no decoder for codec id %d\n", m_input->codec_id);
        return false;
    }
    avcodec_free_context(&m_decoder);
    m_decoder = avcodec_alloc_context3(codec);
    char text[AV_ERROR_MAX_STRING_SIZE];
    int result = m_decoder ? avcodec_parameters_to_context(m_decoder, m_input) : AVERROR(ENOMEM);
    if (result >= 0) {
        result = avcodec_open2(m_decoder, codec, nullptr);
    }
    if (result < 0) {
        RDLOG("open decoder %s failed: %s\n", codec->name, errorText(result, text, sizeof(text)));
        avcodec_free_context(&m_decoder);
        return false;
    }
    return true;
}

bool AVPacketConverter::openCodecs() {
    if (!openDecoder()) {
        return false;
    }
    const AVCodec* codec = findEncoder(m_output->codec_id);
    if (!codec) {
        RDLOG("no encoder for codec id %d\n", m_output->codec_id);
        return false;
    }
    m_encoder = avcodec_alloc_context3(codec);
    char text[AV_ERROR_MAX_STRING_SIZE];
    int result = m_encoder ? avcodec_parameters_to_context(m_encoder, m_output) : AVERROR(ENOMEM);
    if (result >= 0) {
        m_encoder->time_base = AVRational{1, m_output->sample_rate};
        result = avcodec_open2(m_encoder, codec, nullptr);
    }
    if (result < 0) {
        RDLOG("open encoder %s failed: %s\n", codec->name, errorText(result, text, sizeof(text)));
        return false;
    }
    // The encoder's own frame size where it has one (MP3: 1152), else 20 ms.
    m_frameSamples = m_encoder->frame_size > 0 ? m_encoder->frame_size : m_output->sample_rate / 50;
    if (m_frameSamples <= 0) {
        return false;
    }
    m_encoderFrame = av_frame_alloc();
    m_decoded = av_frame_alloc();
    if (!m_encoderFrame || !m_decoded) {
        return false;
    }
    m_encoderFrame->nb_samples = m_frameSamples;
    m_encoderFrame->format = m_encoder->sample_fmt;
    m_encoderFrame->sample_rate = m_encoder->sample_rate;
    av_channel_layout_copy(&m_encoderFrame->ch_layout, &m_encoder->ch_layout);
    if (av_frame_get_buffer(m_encoderFrame, 0) < 0) {
        return false;
    }
    m_fifo =
        av_audio_fifo_alloc(m_encoder->sample_fmt, m_encoder->ch_layout.nb_channels, m_encoder->sample_rate);
    if (!m_fifo) {
        return false;
    }
    // Set up the resampler for what the decoder announces, so that an impossible conversion fails
    // the open; frames that arrive in another format rebuild it.
    AVFrame probe{};
    probe.format = m_decoder->sample_fmt != AV_SAMPLE_FMT_NONE ? m_decoder->sample_fmt : m_input->format;
    probe.sample_rate = m_decoder->sample_rate > 0 ? m_decoder->sample_rate : m_input->sample_rate;
    probe.ch_layout = m_decoder->ch_layout.nb_channels > 0 ? m_decoder->ch_layout : m_input->ch_layout;
    if (probe.format == AV_SAMPLE_FMT_NONE || probe.sample_rate <= 0) {
        return true;  // the decoder tells with its first frame
    }
    return ensureResampler(&probe);
}

bool AVPacketConverter::ensureResampler(const AVFrame* frame) {
    // A damaged or hostile header can announce any rate; beyond real audio the resampler spends
    // minutes building its filters (369 MHz: over half a minute), which would stall the zone.
    if (frame->sample_rate < kMinInputRate || frame->sample_rate > kMaxInputRate) {
        RDLOG("input sample rate %d Hz not supported (%d to %d Hz)\n", frame->sample_rate, kMinInputRate,
              kMaxInputRate);
        return false;
    }
    AVChannelLayout layout{};
    av_channel_layout_copy(&layout, &frame->ch_layout);
    normaliseLayout(&layout);
    if (m_resampler && m_resamplerRate == frame->sample_rate && m_resamplerFormat == frame->format &&
        m_resamplerLayout && av_channel_layout_compare(m_resamplerLayout, &layout) == 0) {
        av_channel_layout_uninit(&layout);
        return true;
    }
    swr_free(&m_resampler);
    swr_free(&m_downmixer);
    if (!m_resamplerLayout) {
        m_resamplerLayout = static_cast<AVChannelLayout*>(av_mallocz(sizeof(AVChannelLayout)));
    }
    av_channel_layout_uninit(m_resamplerLayout);
    av_channel_layout_copy(m_resamplerLayout, &layout);
    av_channel_layout_uninit(&layout);
    m_resamplerRate = frame->sample_rate;
    m_resamplerFormat = frame->format;
    int result = setUpConversion(frame->format, frame->sample_rate);
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        RDLOG("resampler %d Hz/%d ch -> %d Hz/%d ch failed: %s\n", frame->sample_rate,
              m_resamplerLayout->nb_channels, m_encoder->sample_rate, m_encoder->ch_layout.nb_channels,
              errorText(result, text, sizeof(text)));
        swr_free(&m_resampler);
        swr_free(&m_downmixer);
        m_resamplerRate = 0;
        return false;
    }
    return true;
}

namespace {

// A converter from one layout, format and rate to another; down-mixes (5.1 to stereo, stereo to
// mono) stay within full scale for float outputs too, as for integers.
int allocConverter(SwrContext** context, AVChannelLayout* outLayout, AVSampleFormat outFormat, int outRate,
                   AVChannelLayout* inLayout, AVSampleFormat inFormat, int inRate) {
    int result = swr_alloc_set_opts2(context, outLayout, outFormat, outRate, inLayout, inFormat, inRate, 0, nullptr);
    if (result >= 0) {
        av_opt_set_double(*context, "rematrix_maxval", 1.0, 0);
        result = swr_init(*context);
    }
    return result;
}

}  // namespace

int AVPacketConverter::setUpConversion(int sampleFormat, int rate) {
    const auto format = static_cast<AVSampleFormat>(sampleFormat);
    AVChannelLayout* out = &m_encoder->ch_layout;
    if (out->nb_channels >= m_resamplerLayout->nb_channels || rate == m_encoder->sample_rate) {
        return allocConverter(&m_resampler, out, m_encoder->sample_fmt, m_encoder->sample_rate,
                              m_resamplerLayout, format, rate);
    }
    // Fewer channels at another rate (stereo music to an 8 kHz mono zone): the resampler would filter
    // every input channel and mix afterwards; mixing first leaves it one channel to filter.
    const int result =
        allocConverter(&m_downmixer, out, AV_SAMPLE_FMT_FLTP, rate, m_resamplerLayout, format, rate);
    if (result < 0) {
        return result;
    }
    return allocConverter(&m_resampler, out, m_encoder->sample_fmt, m_encoder->sample_rate, out,
                          AV_SAMPLE_FMT_FLTP, rate);
}

int AVPacketConverter::downmix(const AVFrame* frame, const uint8_t*** samples) {
    if (!m_downmixer) {
        *samples = const_cast<const uint8_t**>(frame->extended_data);
        return frame->nb_samples;
    }
    if (frame->nb_samples > m_downmixCapacity) {
        freeSampleBuffer(&m_downmixBuffer);
        m_downmixCapacity = 0;
        if (av_samples_alloc_array_and_samples(&m_downmixBuffer, nullptr, m_encoder->ch_layout.nb_channels,
                                               frame->nb_samples, AV_SAMPLE_FMT_FLTP, 0) < 0) {
            m_downmixBuffer = nullptr;
            return 0;
        }
        m_downmixCapacity = frame->nb_samples;
    }
    *samples = const_cast<const uint8_t**>(m_downmixBuffer);
    return swr_convert(m_downmixer, m_downmixBuffer, m_downmixCapacity,
                       const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
}

void AVPacketConverter::freeSampleBuffer(uint8_t*** buffer) {
    if (*buffer) {
        av_freep(&(*buffer)[0]);
        av_freep(buffer);
    }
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

void AVPacketConverter::logDecodeError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE];
    RDLOG_AS("AVPacketConverter::_decode", "%x = %s\n", static_cast<unsigned>(code),
             errorText(code, text, sizeof(text)));
}

void AVPacketConverter::decode(const AVPacket* packet) {
    if (!m_decoder && !openDecoder()) {
        return;
    }
    int result = avcodec_send_packet(m_decoder, packet);
    while (result == AVERROR(EAGAIN)) {  // the decoder's queue is full: take frames out first
        receiveFrames();
        if (!m_decoder) {
            return;
        }
        result = avcodec_send_packet(m_decoder, packet);
    }
    if (result < 0 && result != AVERROR_EOF) {
        logDecodeError(result);
        openDecoder();  // a fresh decoder for the next packet; this one is lost
        return;
    }
    receiveFrames();
}

void AVPacketConverter::receiveFrames() {
    while (m_decoder) {
        const int result = avcodec_receive_frame(m_decoder, m_decoded);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return;
        }
        if (result < 0) {
            logDecodeError(result);
            openDecoder();
            return;
        }
        convertFrame(m_decoded);
        av_frame_unref(m_decoded);
    }
}

void AVPacketConverter::appendToFifo(uint8_t** samples, int count) {
    if (count > 0) {
        av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(samples), count);
    }
}

void AVPacketConverter::convertFrame(const AVFrame* frame) {
    if (frame->nb_samples <= 0 || !ensureResampler(frame)) {
        return;
    }
    const uint8_t** input = nullptr;
    const int samples = downmix(frame, &input);
    if (samples <= 0) {
        return;
    }
    const int capacity = swr_get_out_samples(m_resampler, samples);
    if (capacity <= 0) {
        return;
    }
    if (capacity > m_resampleCapacity) {
        freeSampleBuffer(&m_resampleBuffer);
        m_resampleCapacity = 0;
        if (av_samples_alloc_array_and_samples(&m_resampleBuffer, nullptr, m_encoder->ch_layout.nb_channels,
                                               capacity, m_encoder->sample_fmt, 0) < 0) {
            m_resampleBuffer = nullptr;
            return;
        }
        m_resampleCapacity = capacity;
    }
    const int count = swr_convert(m_resampler, m_resampleBuffer, m_resampleCapacity, input, samples);
    appendToFifo(m_resampleBuffer, count);
    encodeFromFifo(false);
}

void AVPacketConverter::encodeFromFifo(bool final) {
    while (av_audio_fifo_size(m_fifo) >= m_frameSamples || (final && av_audio_fifo_size(m_fifo) > 0)) {
        if (av_frame_make_writable(m_encoderFrame) < 0) {
            return;
        }
        const int got =
            av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_encoderFrame->data), m_frameSamples);
        if (got <= 0) {
            return;
        }
        if (got < m_frameSamples) {  // the tail of the input: pad to a whole frame
            av_samples_set_silence(m_encoderFrame->data, got, m_frameSamples - got,
                                   m_encoderFrame->ch_layout.nb_channels,
                                   static_cast<AVSampleFormat>(m_encoderFrame->format));
        }
        m_encoderFrame->nb_samples = m_frameSamples;
        m_encoderFrame->pts = m_nextPts;
        m_nextPts += m_frameSamples;
        if (avcodec_send_frame(m_encoder, m_encoderFrame) < 0) {
            continue;  // refused: that frame is dropped
        }
        m_encodingLevels.push_back(frameLevel(m_encoderFrame));
        receiveEncoded();
    }
}

void AVPacketConverter::receiveEncoded() {
    while (true) {
        AVPacket* packet = av_packet_alloc();
        if (!packet || avcodec_receive_packet(m_encoder, packet) < 0) {
            av_packet_free(&packet);
            return;
        }
        // Every payload is one whole encoder frame on the wire (the padded last one too), whatever
        // the encoder trims for gapless playback.
        packet->time_base = m_encoder->time_base;
        packet->duration = m_frameSamples;
        AudioLevel level;
        if (!m_encodingLevels.empty()) {
            level = m_encodingLevels.front();
            m_encodingLevels.pop_front();
        }
        queueReady(packet, level);
    }
}

void AVPacketConverter::queueReady(AVPacket* packet, const AudioLevel& level) {
    m_ready.push_back({packet, level});
}

AudioLevel AVPacketConverter::frameLevel(const AVFrame* frame) const {
    const int channels = frame->ch_layout.nb_channels;
    const int samples = frame->nb_samples;
    AudioLevelMeter meter;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int planes = planar ? channels : 1;
    const int perPlane = planar ? samples : samples * channels;
    for (int plane = 0; plane < planes; ++plane) {
        const uint8_t* data = frame->extended_data[plane];
        switch (av_get_packed_sample_fmt(format)) {
            case AV_SAMPLE_FMT_FLT:
                meter.add(AudioLevel::ofFloat(reinterpret_cast<const float*>(data), perPlane), 1.0);
                break;
            case AV_SAMPLE_FMT_S16:
                meter.add(AudioLevel::ofS16(reinterpret_cast<const int16_t*>(data), perPlane), 1.0);
                break;
            default:
                return {};
        }
    }
    return meter.level();
}

namespace {

// Where a Layer III frame's main data begins, in bytes before the end of its side information (the
// bit reservoir), and how many main-data bytes the frame itself carries. -1 for anything else.
int layer3MainDataBegin(const uint8_t* data, int size, int* mainDataBytes) {
    *mainDataBytes = 0;
    if (!data || size < 6 || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0 || ((data[1] >> 1) & 3) != 1) {
        return -1;
    }
    const bool mpeg1 = ((data[1] >> 3) & 3) == 3;
    const bool mono = (data[3] >> 6) == 3;
    const int crcBytes = (data[1] & 1) ? 0 : 2;
    const int sideInfoBytes = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const int sideInfo = 4 + crcBytes;
    if (size < sideInfo + sideInfoBytes) {
        return -1;
    }
    *mainDataBytes = size - sideInfo - sideInfoBytes;
    return mpeg1 ? (data[sideInfo] << 1) | (data[sideInfo + 1] >> 7) : data[sideInfo];
}

}  // namespace

AudioLevel AVPacketConverter::decodedLevel(const AVPacket* packet) {
    if (!m_decoder && !openDecoder()) {
        return {};
    }
    if (!m_decoded && !(m_decoded = av_frame_alloc())) {
        return {};
    }
    if (avcodec_send_packet(m_decoder, packet) < 0) {
        return {};
    }
    AudioLevelMeter meter;
    while (avcodec_receive_frame(m_decoder, m_decoded) >= 0) {
        meter.add(frameLevel(m_decoded), m_decoded->nb_samples);
        av_frame_unref(m_decoded);
    }
    return meter.level();
}

AudioLevel AVPacketConverter::passThroughLevel(const AVPacket* packet, double seconds) {
    if (m_levelSkipSeconds > 0.0) {
        m_levelSkipSeconds -= seconds;
        return m_heldLevel;
    }
    if (m_levelRunFrames == 0) {
        if (m_decoder) {
            avcodec_flush_buffers(m_decoder);
        }
        m_reservoirBytes = 0;
        m_levelRunSeconds = 0.0;
        m_previousWhole = false;
        m_runMeter.reset();
    }
    int mainDataBytes = 0;
    const int begin = layer3MainDataBegin(packet->data, packet->size, &mainDataBytes);
    const AudioLevel level = decodedLevel(packet);
    // Bits from frames the decoder never saw are decoded as silence, and a frame's first samples
    // overlap the frame before: a frame is measured only when it and the one before were whole.
    const bool whole = begin <= m_reservoirBytes;
    const bool measurable = whole && m_previousWhole && level.known();
    m_previousWhole = whole;
    m_reservoirBytes += mainDataBytes;
    m_levelRunSeconds += seconds;
    ++m_levelRunFrames;
    if (measurable) {
        m_runMeter.add(level, std::max(seconds, 1e-6));
    }
    if ((measurable && ++m_levelMeasured >= kMeasuredFramesPerRun) || m_levelRunFrames >= kLongestLevelRun) {
        endLevelRun(level);
    }
    return m_heldLevel;
}

void AVPacketConverter::endLevelRun(const AudioLevel& last) {
    // A run without a measurable frame (a reservoir longer than the run) keeps its last frame's level.
    if (!m_runMeter.isEmpty()) {
        m_heldLevel = m_runMeter.level();
    } else if (last.known()) {
        m_heldLevel = last;
    }
    // Long runs (a deep reservoir) space the next one out: decoding stays a third of the frames at most.
    m_levelSkipSeconds = std::max(kLevelPeriodSeconds - m_levelRunSeconds, 2.0 * m_levelRunSeconds);
    m_levelRunFrames = 0;
    m_levelMeasured = 0;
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
