// The converter's decode, resample and encode path (formats that differ from the zone codec's).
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

#include "core/RDLog.h"
#include "media/AVPacketConverterCodecs.h"

using AVPacketConverterCodecs::findEncoder;
using AVPacketConverterCodecs::normaliseLayout;

namespace {

const char* errorText(int code, char* buffer, size_t size) {
    av_strerror(code, buffer, size);
    return buffer;
}

}  // namespace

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
    int result =
        swr_alloc_set_opts2(context, outLayout, outFormat, outRate, inLayout, inFormat, inRate, 0, nullptr);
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
