#pragma once
// The converter's name for a sound-server sample format. Any thread.

#include "media/AVPacketConverter.h"
#include "platform/audio/PulseAudioFormat.h"

inline PcmSampleFormat pcmFormatOf(CoreAudioFormat::Sample sample) {
    switch (sample) {
        case CoreAudioFormat::U8:
            return PcmSampleFormat::U8;
        case CoreAudioFormat::S16:
            return PcmSampleFormat::S16;
        case CoreAudioFormat::S32:
            return PcmSampleFormat::S32;
        case CoreAudioFormat::F64:
            return PcmSampleFormat::F64;
        default:
            return PcmSampleFormat::F32;
    }
}
