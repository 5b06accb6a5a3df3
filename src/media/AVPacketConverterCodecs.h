#pragma once
// Codec look-ups shared by the converter's source files (only they include this).
// Threads: any.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace AVPacketConverterCodecs {

// The encoder of a codec: for MP3 the one with the rates and quality we want.
const AVCodec* findEncoder(AVCodecID id);
// A channel layout with a known order: unspecified layouts become the default for their count.
void normaliseLayout(AVChannelLayout* layout);

}  // namespace AVPacketConverterCodecs
