#pragma once
// The converter's name for a sound-server sample format. Any thread.

#include "media/AVPacketConverter.h"
#include "platform/audio/PulseAudioFormat.h"

inline PcmSampleFormat pcmFormatOf(PulseAudioFormat::Sample sample) {
    switch (sample) {
        case PulseAudioFormat::U8:
            return PcmSampleFormat::U8;
        case PulseAudioFormat::S16:
            return PcmSampleFormat::S16;
        case PulseAudioFormat::S32:
            return PcmSampleFormat::S32;
        case PulseAudioFormat::F64:
            return PcmSampleFormat::F64;
        default:
            return PcmSampleFormat::F32;
    }
}
