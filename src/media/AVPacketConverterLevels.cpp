// The converter's audio levels: of the frames it encodes, of PCM pieces, and sampled runs of the
// compressed frames it passes through.
#include "media/AVPacketConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>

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
