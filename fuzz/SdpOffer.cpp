#include "SdpOffer.h"

#include <memory>

#include "SipAudioCodec.h"
#include "SipPayload.h"
#include "SipSdp.h"

namespace SdpOffer {

namespace {

// A call's start: a decoder and an encoder for the offered format, then one frame each way.
void startCodecs(const SipPayload& offered) {
    std::unique_ptr<SipAudioEncoder> encoder(offered.createEncoder());
    std::unique_ptr<SipAudioDecoder> decoder(offered.createDecoder());
    uint8_t pcm[1920] = {};  // 20 ms of 48 kHz mono silence
    uint8_t coded[1500];
    int bytes = 0;
    if (encoder) {
        bytes = encoder->encode(pcm, sizeof(pcm), coded, sizeof(coded));
        encoder->release();
    }
    if (decoder) {
        uint8_t out[11520];
        if (bytes > 0) {
            decoder->decode(coded, bytes, out, sizeof(out));
        }
        decoder->release();
    }
}

}  // namespace

bool read(const QByteArray& body) {
    SipSdpSession session;
    if (!SipSdp::parse(body, session)) {
        return false;
    }
    const SipSdpMedia* audio = session.firstMedia(QStringLiteral("audio"));
    const SipSdpMedia* video = session.firstMedia(QStringLiteral("video"));
    const QString audioAddress = audio ? session.connectionOf(*audio) : QString();
    const QString videoAddress = video ? session.connectionOf(*video) : QString();
    const SipPayloadList audioPayloads = audio ? SipSdp::payloadsOf(*audio) : SipPayloadList();
    const SipPayloadList videoPayloads = video ? SipSdp::payloadsOf(*video) : SipPayloadList();
    for (int i = 0; i < audioPayloads.count() && i < 8; ++i) {
        if (audioPayloads.at(i)->isAudio()) {
            startCodecs(*audioPayloads.at(i));
        }
    }
    (void)SipSdp::buildAnswer(audioAddress.isEmpty() ? QStringLiteral("127.0.0.1") : audioAddress,
                              audio ? audio->port : 0, audioPayloads, video ? video->port : 0, videoPayloads);
    (void)videoAddress.size();
    return true;
}

}  // namespace SdpOffer
