#include "media/PcmClip.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "media/MediaWhitelist.h"

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct SwrFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Decodes and resamples one file into the clip; the owner of every FFmpeg object along the way.
class ClipDecoder {
public:
    ClipDecoder(int sampleRate, int channels, PcmClip* clip)
        : m_rate(sampleRate), m_channels(channels), m_clip(clip) {}

    bool run(const QString& path, QString* error) {
        if (!open(path, error)) {
            return false;
        }
        std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
        m_frame.reset(av_frame_alloc());
        if (!packet || !m_frame) {
            *error = QStringLiteral("out of memory");
            return false;
        }
        while (av_read_frame(m_format.get(), packet.get()) >= 0) {
            const bool ours = packet->stream_index == m_stream;
            const int sent = ours ? avcodec_send_packet(m_codec.get(), packet.get()) : 0;
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                continue;  // a damaged packet: the rest of the file may still decode
            }
            if (ours && !receiveFrames(error)) {
                return false;
            }
        }
        avcodec_send_packet(m_codec.get(), nullptr);
        if (!receiveFrames(error) || !convert(nullptr, 0, error)) {
            return false;
        }
        if (m_clip->isEmpty()) {
            *error = QStringLiteral("it holds no audio that can be decoded");
            return false;
        }
        return true;
    }

private:
    bool open(const QString& path, QString* error) {
        AVFormatContext* format = nullptr;
        // A local sound file only: never a list that makes FFmpeg open other files or URLs.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", MediaWhitelist::kFileProtocols, 0);
        av_dict_set(&options, "format_whitelist", MediaWhitelist::kFileFormats, 0);
        const QByteArray location = (QStringLiteral("file:") + path).toUtf8();
        const int opened = avformat_open_input(&format, location.constData(), nullptr, &options);
        av_dict_free(&options);
        if (opened < 0) {
            *error = QStringLiteral("it is not a sound file");
            return false;
        }
        m_format.reset(format);
        if (avformat_find_stream_info(format, nullptr) < 0) {
            *error = QStringLiteral("it is not a sound file");
            return false;
        }
        const AVCodec* decoder = nullptr;
        m_stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (m_stream < 0 || !decoder) {
            *error = QStringLiteral("it has no audio");
            return false;
        }
        m_codec.reset(avcodec_alloc_context3(decoder));
        if (!m_codec ||
            avcodec_parameters_to_context(m_codec.get(), format->streams[m_stream]->codecpar) < 0 ||
            avcodec_open2(m_codec.get(), decoder, nullptr) < 0) {
            *error = QStringLiteral("its audio cannot be decoded");
            return false;
        }
        return true;
    }

    bool receiveFrames(QString* error) {
        while (avcodec_receive_frame(m_codec.get(), m_frame.get()) >= 0) {
            const bool ok =
                convert(const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples, error);
            av_frame_unref(m_frame.get());
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    bool ensureResampler(QString* error) {
        if (m_swr) {
            return true;
        }
        // Zeroed: av_channel_layout_copy frees what the target held, so garbage there is freed too.
        AVChannelLayout inLayout{};
        if (m_codec->ch_layout.nb_channels > 0) {
            av_channel_layout_copy(&inLayout, &m_codec->ch_layout);
        } else {
            av_channel_layout_default(&inLayout, 1);
        }
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, m_channels);
        SwrContext* swr = nullptr;
        const int made = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, m_rate, &inLayout,
                                             m_codec->sample_fmt, m_codec->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        m_swr.reset(swr);
        if (made < 0 || swr_init(swr) < 0) {
            *error = QStringLiteral("its audio cannot be converted");
            return false;
        }
        return true;
    }

    // Appends the resampled input (nullptr: what the resampler still holds) to the clip.
    bool convert(const uint8_t** input, int count, QString* error) {
        if (!input && !m_swr) {
            return true;
        }
        if (!ensureResampler(error)) {
            return false;
        }
        const int room = swr_get_out_samples(m_swr.get(), count);
        if (room <= 0) {
            return true;
        }
        const int64_t limit = static_cast<int64_t>(PcmClip::kMaxSeconds) * m_rate;
        if (m_clip->frames() + room > limit + m_rate) {
            *error = QStringLiteral("it is longer than %1 s").arg(PcmClip::kMaxSeconds);
            return false;
        }
        const size_t before = m_clip->samples.size();
        m_clip->samples.resize(before + static_cast<size_t>(room) * m_channels);
        uint8_t* out = reinterpret_cast<uint8_t*>(m_clip->samples.data() + before);
        const int made = swr_convert(m_swr.get(), &out, room, input, count);
        m_clip->samples.resize(before + static_cast<size_t>(std::max(made, 0)) * m_channels);
        if (m_clip->frames() > limit) {
            *error = QStringLiteral("it is longer than %1 s").arg(PcmClip::kMaxSeconds);
            return false;
        }
        return true;
    }

    const int m_rate;
    const int m_channels;
    PcmClip* m_clip;
    std::unique_ptr<AVFormatContext, FormatCloser> m_format;
    std::unique_ptr<AVCodecContext, CodecFreer> m_codec;
    std::unique_ptr<SwrContext, SwrFreer> m_swr;
    std::unique_ptr<AVFrame, FrameFreer> m_frame;
    int m_stream = -1;
};

}  // namespace

bool PcmClip::decodeFile(const QString& path, int sampleRate, int channels, PcmClip* clip, QString* error) {
    QString ignored;
    QString& why = error ? *error : ignored;
    if (sampleRate < 1000 || sampleRate > 192000 || channels < 1 || channels > 2) {
        why = QStringLiteral("the clip format is not supported");
        return false;
    }
    PcmClip decoded;
    decoded.sampleRate = sampleRate;
    decoded.channels = channels;
    ClipDecoder decoder(sampleRate, channels, &decoded);
    if (!decoder.run(path, &why)) {
        return false;
    }
    *clip = std::move(decoded);
    return true;
}
