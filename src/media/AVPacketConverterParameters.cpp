// The converter's codec parameters: the zone codecs' encoder formats and raw capture PCM.
#include "media/AVPacketConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "media/AVPacketConverterCodecs.h"
#include "media/ZoneCodec.h"

using AVPacketConverterCodecs::findEncoder;

namespace {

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

}  // namespace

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
