#include "media/PcmPayloadEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/RDLog.h"
#include "media/AVPacketConverter.h"
#include "media/ZoneCodec.h"

PcmPayloadEncoder::PcmPayloadEncoder() = default;

PcmPayloadEncoder::~PcmPayloadEncoder() {
    close();
}

bool PcmPayloadEncoder::open(int sampleRate, int channels, int codec) {
    close();
    if (!ZoneCodec::isKnown(codec)) {
        RDLOG("unknown zone codec %d\n", codec);
        return false;
    }
    AVCodecParameters* input =
        AVPacketConverter::createPcmParameters(PcmSampleFormat::S16, sampleRate, channels);
    AVCodecParameters* output = AVPacketConverter::createOutputParameters(codec);
    auto converter = std::make_unique<AVPacketConverter>();
    const bool opened = input && output && converter->open(input, output);
    avcodec_parameters_free(&input);
    avcodec_parameters_free(&output);
    if (!opened) {
        RDLOG("cannot convert %d Hz %d channel PCM to codec %d\n", sampleRate, channels, codec);
        return false;
    }
    m_converter = std::move(converter);
    m_codec = codec;
    m_sampleRate = sampleRate;
    m_channels = channels;
    return true;
}

bool PcmPayloadEncoder::isOpen() const {
    return m_converter != nullptr;
}

void PcmPayloadEncoder::push(const int16_t* interleaved, int frames) {
    if (!m_converter || !interleaved || frames <= 0) {
        return;
    }
    m_converter->pushPcm(reinterpret_cast<const uint8_t*>(interleaved),
                         frames * m_channels * static_cast<int>(sizeof(int16_t)));
}

void PcmPayloadEncoder::finish() {
    if (m_converter) {
        m_converter->flush();
    }
}

bool PcmPayloadEncoder::pop(EncodedPayload* payload) {
    if (!m_converter) {
        return false;
    }
    AudioLevel level;
    AVPacket* packet = m_converter->pop(&level);
    if (!packet) {
        return false;
    }
    if (payload) {
        payload->bytes.assign(packet->data, packet->data + packet->size);
        payload->seconds = AVPacketConverter::packetSeconds(packet);
        payload->level = level;
    }
    av_packet_free(&packet);
    return true;
}

AudioPacketPtr PcmPayloadEncoder::popPacket() {
    EncodedPayload payload;
    if (!pop(&payload)) {
        return nullptr;
    }
    auto packet = std::make_unique<AudioPacket>();
    packet->codec = m_codec;  // before the data: MPEG audio gets its header from it
    packet->setData(payload.bytes.data(), static_cast<int>(payload.bytes.size()));
    packet->duration = payload.seconds;
    packet->sampleRate = m_sampleRate;
    packet->channels = m_channels;
    packet->level = payload.level;
    return packet;
}

int PcmPayloadEncoder::pendingPayloads() const {
    return m_converter ? m_converter->pendingPackets() : 0;
}

void PcmPayloadEncoder::close() {
    if (m_converter) {
        m_converter->close();
        m_converter.reset();
    }
    m_codec = -1;
    m_channels = 0;
}
