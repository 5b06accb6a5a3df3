#include "SdpOffer.h"

#include <memory>

#include "sip/SipAudioCodec.h"
#include "sip/SipPayload.h"
#include "sip/SipSdp.h"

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
    // As an INVITE is answered: the first audio line with a port, the formats we share with it.
    const SipSdpMedia* audio = SipSdp::activeAudio(session);
    const SipSdpMedia* video = session.firstMedia(QStringLiteral("video"));
    const QString audioAddress = audio ? session.connectionOf(*audio) : QString();
    const SipPayloadList audioPayloads = audio ? SipSdp::payloadsOf(*audio) : SipPayloadList();
    const SipPayloadList videoPayloads = video ? SipSdp::payloadsOf(*video) : SipPayloadList();
    for (int i = 0; i < audioPayloads.count() && i < 8; ++i) {
        if (audioPayloads.at(i)->isAudio()) {
            startCodecs(*audioPayloads.at(i));
        }
    }
    const SipPayloadList answered = localAudioPayloads(&audioPayloads);
    const QString local = audioAddress.isEmpty() ? QStringLiteral("127.0.0.1") : audioAddress;
    (void)SipSdp::buildAnswerFor(session, local, 35000, answered, QStringLiteral("recvonly"));
    (void)SipSdp::buildAnswer(local, audio ? audio->port : 0, audioPayloads, video ? video->port : 0,
                              videoPayloads);
    return true;
}

}  // namespace SdpOffer
