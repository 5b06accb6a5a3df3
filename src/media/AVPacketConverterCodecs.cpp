#include "media/AVPacketConverterCodecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace AVPacketConverterCodecs {

const AVCodec* findEncoder(AVCodecID id) {
    // Two MP3 encoders may be built in; lame is the one with the rates and quality we want.
    if (id == AV_CODEC_ID_MP3) {
        if (const AVCodec* lame = avcodec_find_encoder_by_name("libmp3lame")) {
            return lame;
        }
    }
    return avcodec_find_encoder(id);
}

// A channel layout with a known order: unspecified layouts become the default for their count.
void normaliseLayout(AVChannelLayout* layout) {
    if (layout->order == AV_CHANNEL_ORDER_UNSPEC && layout->nb_channels > 0) {
        const int count = layout->nb_channels;
        av_channel_layout_uninit(layout);
        av_channel_layout_default(layout, count);
    }
}

}  // namespace AVPacketConverterCodecs
