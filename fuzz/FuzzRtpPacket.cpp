// RTP datagrams as a call's media session receives them: each parsed, then its payload handed to
// the H.264 reassembly (video) or to the decoder of its payload type (PCMU 0, PCMA 8, Opus 111 at
// 48 kHz stereo), into a buffer of the size the call uses.
// Input: datagrams, each preceded by its length in two bytes (big-endian).

#include <algorithm>
#include <memory>
#include <numeric>

#include "FuzzSupport.h"
#include "rtp/RtpPacket.h"
#include "sip/SipAudioCodec.h"
#include "sip/SipH264.h"
#include "sip/SipPayload.h"

namespace {

constexpr int kCallBufferBytes = 7680;  // the call's PCM buffer: 40 ms of 48 kHz stereo

struct Decoders {
    Decoders() {
        pcmu.reset(SipPayload(QStringLiteral("PCMU"), 0, 8000, 1).createDecoder());
        pcma.reset(SipPayload(QStringLiteral("PCMA"), 8, 8000, 1).createDecoder());
        opus.reset(SipPayload(QStringLiteral("opus"), 111, 48000, 2).createDecoder());
    }
    SipAudioDecoder* forType(int type) const {
        switch (type) {
            case 0:
                return pcmu.get();
            case 8:
                return pcma.get();
            case 111:
                return opus.get();
            default:
                return nullptr;
        }
    }
    std::unique_ptr<SipAudioDecoder> pcmu, pcma, opus;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Decoders decoders;
    SipH264Depacketiser video;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        const size_t available = length < size - at ? length : size - at;
        // A datagram of its own, so that reading past it is seen.
        std::unique_ptr<uint8_t[]> datagram(new uint8_t[available ? available : 1]);
        std::copy(data + at, data + at + available, datagram.get());
        at += available;
        RtpPacketView view;
        if (!RtpPacket::parse(datagram.get(), static_cast<int>(available), view)) {
            continue;
        }
        const uint8_t* nal = nullptr;
        int nalLength = 0;
        if (view.header.payloadType == 96 || view.header.payloadType == 97) {
            if (video.push(view.payload, view.payloadLength, &nal, &nalLength)) {
                (void)std::accumulate(nal, nal + nalLength, 0);
            }
        } else if (SipAudioDecoder* decoder = decoders.forType(view.header.payloadType)) {
            uint8_t pcm[kCallBufferBytes];
            decoder->decode(view.payload, view.payloadLength, pcm, sizeof(pcm));
        }
    }
    return 0;
}
