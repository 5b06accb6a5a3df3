#include "media/MediaDuration.h"

#include "media/MediaWhitelist.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace MediaDuration {

double seconds(const QString& path) {
    AVFormatContext* context = nullptr;
    const QByteArray utf8 = path.toUtf8();
    // Only a local file in a format the zones play: a list format or a URL would open other files.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", MediaWhitelist::kFileProtocols, 0);
    av_dict_set(&options, "format_whitelist", MediaWhitelist::kFileFormats, 0);
    const int opened = avformat_open_input(&context, utf8.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        return 0;
    }
    double duration = 0;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        const int index = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index >= 0) {
            const AVStream* stream = context->streams[index];
            if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
                duration = stream->duration * av_q2d(stream->time_base);
            } else if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
                duration = static_cast<double>(context->duration) / AV_TIME_BASE;
            }
        }
    }
    avformat_close_input(&context);
    return duration;
}

}  // namespace MediaDuration
