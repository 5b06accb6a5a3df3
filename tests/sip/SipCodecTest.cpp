// Codecs, payload lists, SDP and H.264 packetising: no network.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "sip/SipAudioCodec.h"
#include "sip/SipH264.h"
#include "sip/SipPayload.h"
#include "sip/SipSdp.h"

namespace {

struct G711Reference {
    uint8_t code;
    int16_t linear;
};

// Segment ends of ITU-T G.711 in 16-bit scale (mu-law 14-bit x 4, A-law 13-bit x 8).
TEST(SipG711, DecodesSegmentBoundariesToReferenceValues) {
    const G711Reference ulaw[] = {{0xFF, 0},     {0xF0, 120},  {0xEF, 132},    {0xE0, 372},   {0xDF, 396},
                                  {0xD0, 876},   {0xCF, 924},  {0xC0, 1884},   {0xBF, 1980},  {0xB0, 3900},
                                  {0xAF, 4092},  {0xA0, 7932}, {0x9F, 8316},   {0x90, 15996}, {0x8F, 16764},
                                  {0x80, 32124}, {0x7F, 0},    {0x00, -32124}, {0x70, -120},  {0x0F, -16764}};
    for (const auto& ref : ulaw) {
        EXPECT_EQ(SipG711::ulawToLinear(ref.code), ref.linear) << "mu-law code " << int(ref.code);
    }
    const G711Reference alaw[] = {{0xD5, 8},     {0xDA, 248},  {0xC5, 264},   {0xCA, 504},   {0xF5, 528},
                                  {0xFA, 1008},  {0xE5, 1056}, {0xEA, 2016},  {0x95, 2112},  {0x9A, 4032},
                                  {0x85, 4224},  {0x8A, 8064}, {0xB5, 8448},  {0xBA, 16128}, {0xA5, 16896},
                                  {0xAA, 32256}, {0x55, -8},   {0x2A, -32256}};
    for (const auto& ref : alaw) {
        EXPECT_EQ(SipG711::alawToLinear(ref.code), ref.linear) << "A-law code " << int(ref.code);
    }
}

TEST(SipG711, EncodesBoundaryInputsToReferenceCodes) {
    // Inputs on either side of the decision values (4 and 124 in 16-bit scale); negative inputs are
    // taken in one's complement of their 14 bits, so -1..-4 encode like 0.
    const G711Reference ulaw[] = {{0xFF, 0},     {0xFF, 3},      {0xFE, 4},     {0x7F, -1},
                                  {0x7F, -4},    {0x7E, -5},     {0xF0, 123},   {0xEF, 124},
                                  {0x80, 32767}, {0x00, -32768}, {0x80, 32124}, {0x8F, 16764}};
    for (const auto& ref : ulaw) {
        EXPECT_EQ(SipG711::linearToUlaw(ref.linear), ref.code) << "mu-law input " << ref.linear;
    }
    const G711Reference alaw[] = {{0xD5, 0},     {0x55, -8},     {0xD5, 15},    {0xC5, 256},
                                  {0xAA, 32767}, {0x2A, -32768}, {0xAA, 32256}, {0xA5, 16896}};
    for (const auto& ref : alaw) {
        EXPECT_EQ(SipG711::linearToAlaw(ref.linear), ref.code) << "A-law input " << ref.linear;
    }
}

// Every code survives decode + encode, and every input comes back within half a step of its segment.
TEST(SipG711, RoundTripsEveryCodeAndEveryInput) {
    for (int code = 0; code < 256; ++code) {
        const int16_t u = SipG711::ulawToLinear(uint8_t(code));
        EXPECT_EQ(SipG711::ulawToLinear(SipG711::linearToUlaw(u)), u) << code;
        const int16_t a = SipG711::alawToLinear(uint8_t(code));
        EXPECT_EQ(SipG711::linearToAlaw(a), code) << code;
    }
    int worstUlaw = 0, worstAlaw = 0;
    for (int input = -32768; input <= 32767; input += 1) {
        const int16_t sample = int16_t(input);
        const int u = SipG711::ulawToLinear(SipG711::linearToUlaw(sample));
        const int a = SipG711::alawToLinear(SipG711::linearToAlaw(sample));
        // Allowed error: half a quantisation step of the segment (or the next one, at its edge), plus
        // the clipping range at the top of each law.
        const int magnitude = std::abs(input);
        const int ulawSegment = (~SipG711::linearToUlaw(sample) >> 4) & 7;
        const int ulawBound = (8 << std::min(ulawSegment + 1, 7)) / 2 + 4;
        EXPECT_LE(std::abs(u - input), magnitude > 32124 ? 700 : ulawBound) << input;
        const int alawSegment = ((SipG711::linearToAlaw(sample) ^ 0x55) >> 4) & 7;
        const int alawStep = std::min(alawSegment + 1, 7) < 2 ? 16 : 16 << (std::min(alawSegment + 1, 7) - 1);
        EXPECT_LE(std::abs(a - input), magnitude > 32256 ? 600 : alawStep / 2 + 8) << input;
        worstUlaw = std::max(worstUlaw, std::abs(u - input));
        worstAlaw = std::max(worstAlaw, std::abs(a - input));
    }
    EXPECT_GT(worstUlaw, 0);  // the law compresses: large inputs cannot come back exactly
    EXPECT_GT(worstAlaw, 0);
}

TEST(SipG711, CodecClassesConvertBuffers) {
    const SipPayload pcmu("PCMU", 0, 8000, 1);
    std::unique_ptr<SipAudioEncoder> encoder(pcmu.createEncoder());
    std::unique_ptr<SipAudioDecoder> decoder(pcmu.createDecoder());
    ASSERT_TRUE(encoder && decoder);
    int16_t pcm[160];
    for (int i = 0; i < 160; ++i) {
        pcm[i] = int16_t(10000 * std::sin(2 * M_PI * 1000 * i / 8000.0));
    }
    uint8_t coded[160];
    ASSERT_EQ(encoder->encode(reinterpret_cast<uint8_t*>(pcm), 320, coded, sizeof(coded)), 160);
    int16_t back[160];
    ASSERT_EQ(decoder->decode(coded, 160, reinterpret_cast<uint8_t*>(back), sizeof(back)), 320);
    for (int i = 0; i < 160; ++i) {
        EXPECT_NEAR(back[i], pcm[i], 400) << i;
    }
}

// 1 kHz stereo through the Opus encoder and decoder: the tone survives at about its level.
TEST(SipOpus, RoundTripKeepsToneAndDropsOversizedPackets) {
    const SipPayload opus("opus", 102, 48000, 2);
    std::unique_ptr<SipAudioEncoder> encoder(opus.createEncoder());
    std::unique_ptr<SipAudioDecoder> decoder(opus.createDecoder());
    ASSERT_TRUE(encoder && decoder);
    std::vector<int16_t> decoded;
    uint8_t packet[1500];
    for (int frame = 0; frame < 50; ++frame) {
        int16_t pcm[960 * 2];
        for (int i = 0; i < 960; ++i) {
            const int16_t v = int16_t(12000 * std::sin(2 * M_PI * 1000 * (frame * 960 + i) / 48000.0));
            pcm[2 * i] = pcm[2 * i + 1] = v;
        }
        const int bytes =
            encoder->encode(reinterpret_cast<uint8_t*>(pcm), sizeof(pcm), packet, sizeof(packet));
        ASSERT_GT(bytes, 0);
        EXPECT_LT(bytes, 360);  // 48 kbit/s CBR: 120 bytes per 20 ms
        int16_t out[7680 / 2];
        const int outBytes = decoder->decode(packet, bytes, reinterpret_cast<uint8_t*>(out), sizeof(out));
        ASSERT_EQ(outBytes, 960 * 2 * 2);
        decoded.insert(decoded.end(), out, out + outBytes / 2);
    }
    // Frequency from zero crossings of the left channel after the codec has settled.
    int crossings = 0;
    double energy = 0;
    const size_t from = 2 * 9600;
    for (size_t i = from + 2; i < decoded.size(); i += 2) {
        crossings += (decoded[i - 2] < 0) != (decoded[i] < 0);
        energy += double(decoded[i]) * decoded[i];
    }
    const double seconds = (decoded.size() - from) / 2 / 48000.0;
    EXPECT_NEAR(crossings / 2.0 / seconds, 1000.0, 15.0);
    EXPECT_NEAR(std::sqrt(energy / ((decoded.size() - from) / 2)), 12000 / std::sqrt(2.0), 2000);

    uint8_t big[400] = {};
    uint8_t out[7680];
    EXPECT_EQ(decoder->decode(big, 360, out, sizeof(out)), 0);
    EXPECT_EQ(decoder->decode(big, 399, out, sizeof(out)), 0);
    EXPECT_GT(decoder->decode(packet, 40, out, sizeof(out)) + 1, 0);  // a short packet does not crash
}

TEST(SipPayloadNames, SelectCodecClassesWithoutRegardToCase) {
    struct Case {
        const char* name;
        int rate;
        int channels;
        bool codec;
    } cases[] = {{"OPUS", 48000, 2, true}, {"Opus", 48000, 2, true}, {"opus", 48000, 2, true},
                 {"pcmu", 8000, 1, true},  {"PcMa", 8000, 1, true},  {"PCMU2", 8000, 1, false},
                 {"G722", 8000, 1, false}, {"", 8000, 1, false},     {"H264", 90000, 0, false}};
    for (const Case& c : cases) {
        const SipPayload payload(c.name, 0, c.rate, c.channels);
        std::unique_ptr<SipAudioDecoder> decoder(payload.createDecoder());
        std::unique_ptr<SipAudioEncoder> encoder(payload.createEncoder());
        EXPECT_EQ(decoder != nullptr, c.codec) << c.name;
        EXPECT_EQ(encoder != nullptr, c.codec) << c.name;
        EXPECT_EQ(payload.isAudio(), c.codec) << c.name;
    }
    EXPECT_TRUE(SipPayload("h264", 96, 90000, 0).isVideo());
}

QString describe(const SipPayloadList& list) {
    QStringList parts;
    for (int i = 0; i < list.count(); ++i) {
        parts << QStringLiteral("%1/%2/%3/%4")
                     .arg(list.at(i)->name())
                     .arg(list.at(i)->payloadType())
                     .arg(list.at(i)->clockRate())
                     .arg(list.at(i)->channels());
    }
    return parts.join(' ');
}

TEST(SipLocalAudioPayloads, AnswersOffersWithWhatCanBeDecoded) {
    struct Case {
        const char* label;
        std::vector<SipPayload> offer;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"no offer", {}, "opus/102/48000/2 PCMU/0/8000/1 PCMA/8/8000/1"},
        {"remote order and types kept",
         {SipPayload("PCMA", 8, 8000, 1), SipPayload("opus", 111, 48000, 2, "stereo=1"),
          SipPayload("PCMU", 0, 8000, 1)},
         "PCMA/8/8000/1 opus/111/48000/2 PCMU/0/8000/1"},
        {"mono opus and G722 only", {SipPayload("opus", 96, 48000, 1), SipPayload("G722", 9, 8000, 1)}, ""},
        {"wrong rates dropped",
         {SipPayload("PCMU", 0, 16000, 1), SipPayload("pcma", 8, 8000, 1), SipPayload("", 0, 8000, 1)},
         "pcma/8/8000/1"},
    };
    for (const Case& c : cases) {
        SipPayloadList offer;
        for (const SipPayload& p : c.offer) {
            offer.append(p);
        }
        EXPECT_EQ(describe(localAudioPayloads(c.offer.empty() ? nullptr : &offer)).toStdString(),
                  c.expected.toStdString())
            << c.label;
    }
    const SipPayloadList defaults = localAudioPayloads(nullptr);
    EXPECT_EQ(defaults.at(0)->fmtp(),
              "useinbandfec=1; cbr=1; maxaveragebitrate=48000; maxplaybackrate=48000; "
              "ptime=20; minptime=10; maxptime=40; stereo=1");
    SipPayloadList withFmtp;
    withFmtp.append(SipPayload("opus", 111, 48000, 2, "useinbandfec=1", 20));
    EXPECT_EQ(localAudioPayloads(&withFmtp).at(0)->fmtp(), "useinbandfec=1");
    EXPECT_EQ(localAudioPayloads(&withFmtp).at(0)->ptime(), 20);
}

TEST(SipSdpOffer, ParsesMediaIntoPayloads) {
    const QByteArray offer =
        "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 111 0 8 9 101\r\n"
        "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10; useinbandfec=1\r\n"
        "a=RTPMAP:9 G722/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
        "m=video 40002 RTP/AVP 96\r\nc=IN IP4 10.0.0.10\r\na=rtpmap:96 H264/90000\r\n";
    SipSdpSession sdp;
    ASSERT_TRUE(SipSdp::parse(offer, sdp));
    const SipSdpMedia* audio = sdp.firstMedia("audio");
    const SipSdpMedia* video = sdp.firstMedia("video");
    ASSERT_TRUE(audio && video);
    EXPECT_EQ(audio->port, 40000);
    EXPECT_EQ(sdp.connectionOf(*audio), "10.0.0.9");
    EXPECT_EQ(sdp.connectionOf(*video), "10.0.0.10");
    const SipPayloadList payloads = SipSdp::payloadsOf(*audio);
    EXPECT_EQ(describe(payloads).toStdString(),
              "opus/111/48000/2 PCMU/0/8000/1 PCMA/8/8000/1 G722/9/8000/0 "
              "telephone-event/101/8000/0");
    EXPECT_EQ(payloads.at(0)->fmtp(), "minptime=10; useinbandfec=1");
    EXPECT_EQ(describe(SipSdp::payloadsOf(*video)).toStdString(), "H264/96/90000/0");
}

const QByteArray kSessionLines = "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n";

TEST(SipSdpOffer, SurvivesHostileBodies) {
    SipSdpSession sdp;
    EXPECT_FALSE(SipSdp::parse("hello world", sdp));
    EXPECT_FALSE(SipSdp::parse("", sdp));
    EXPECT_FALSE(SipSdp::parse("<xml/>\r\nv=0\r\n", sdp));
    ASSERT_TRUE(SipSdp::parse(kSessionLines + "m=video 5000 RTP/AVP 96\r\n", sdp));
    EXPECT_EQ(sdp.firstMedia("audio"), nullptr);
    // A port beyond 65535 is no port; formats outside 0..127 are no payload types (but are kept for a
    // refusal); an rtpmap without a name leaves PCMU its default; an fmtp without a type is ignored.
    ASSERT_TRUE(SipSdp::parse(
        kSessionLines + "m=audio 4000000 RTP/AVP 0 300 -5\r\na=rtpmap:0 /\r\na=fmtp:abc\r\n", sdp));
    ASSERT_NE(sdp.firstMedia("audio"), nullptr);
    EXPECT_EQ(sdp.firstMedia("audio")->port, 0);
    EXPECT_EQ(SipSdp::activeAudio(sdp), nullptr);
    EXPECT_EQ(sdp.firstMedia("audio")->offeredFormats, (QList<int>{0, 300, -5}));
    EXPECT_EQ(describe(SipSdp::payloadsOf(*sdp.firstMedia("audio"))).toStdString(), "PCMU/0/8000/1");
    QByteArray many = kSessionLines + "m=audio 4000 RTP/AVP";
    for (int i = 0; i < 200; ++i) {
        many += " " + QByteArray::number(i % 128);
    }
    many += "\r\n";
    for (int i = 0; i < 200; ++i) {
        many += "a=rtpmap:" + QByteArray::number(i % 128) + " X" + QByteArray(300, 'y') + "/8000\r\n";
    }
    ASSERT_TRUE(SipSdp::parse(many, sdp));
    const SipPayloadList list = SipSdp::payloadsOf(*sdp.firstMedia("audio"));
    EXPECT_EQ(list.count(), 200);
    EXPECT_EQ(list.at(5)->name().size(), 127);
    // Only the unnamed repeats of types 0 and 8 stay answerable: they default to PCMU and PCMA.
    EXPECT_EQ(describe(localAudioPayloads(&list)).toStdString(), "PCMU/0/8000/1 PCMA/8/8000/1");
}

// The parser keeps the lines it read before one it cannot read. An offer it stops in is refused as a
// whole: answered from the part before the fault, the answer would miss offered lines or formats.
// Line ends are taken as they come (bare LF, no end on the last line).
TEST(SipSdpOffer, OfferIsReadToTheEndOrRefused) {
    const QByteArray audio = "m=audio 4000 RTP/AVP 96\r\na=rtpmap:96 opus/48000/2\r\n";
    struct Case {
        const char* label;
        QByteArray body;
        const char* payloads;  // of the audio line; null: refused
    } cases[] = {
        {"complete", kSessionLines + audio, "opus/96/48000/2"},
        {"bare line feeds", QByteArray(kSessionLines + audio).replace("\r\n", "\n"), "opus/96/48000/2"},
        {"last line not ended", kSessionLines + audio.chopped(2), "opus/96/48000/2"},
        {"attributes the parser has its own types for",
         kSessionLines + audio + "a=rtcp-fb:96 nack\r\na=rtcp-xr:rcvr-rtt=all\r\na=x-vendor\r\na=sendonly\r\n",
         "opus/96/48000/2"},
        {"no origin line", "v=0\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n" + audio, "opus/96/48000/2"},
        {"no time line", "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\n" + audio, nullptr},
        {"connection after time", "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\nt=0 0\r\nc=IN IP4 10.0.0.9\r\n" + audio,
         nullptr},
        {"empty rtpmap before the media's own", kSessionLines + "m=audio 4000 RTP/AVP 96\r\na=rtpmap:\r\n"
                                                                "a=rtpmap:96 opus/48000/2\r\n",
         nullptr},
        {"stray text before a second media line",
         kSessionLines + audio + "garbage\r\nm=video 5000 RTP/AVP 97\r\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SipSdpSession sdp;
        const bool read = SipSdp::parse(c.body, sdp);
        ASSERT_EQ(read, c.payloads != nullptr);
        if (!read) {
            EXPECT_TRUE(sdp.media.isEmpty()) << "nothing of a refused offer is kept";
            continue;
        }
        ASSERT_NE(SipSdp::activeAudio(sdp), nullptr);
        EXPECT_EQ(SipSdp::activeAudio(sdp)->port, 4000);
        EXPECT_EQ(sdp.connectionOf(*SipSdp::activeAudio(sdp)), "10.0.0.9");
        EXPECT_EQ(describe(SipSdp::payloadsOf(*SipSdp::activeAudio(sdp))).toStdString(), c.payloads);
    }
}

// The answer to an offer with several lines: ours on the first audio line with a port, with the
// direction asked for; every other line refused with port 0 and its offered formats, in order.
TEST(SipSdpAnswer, MirrorsTheOfferedLines) {
    SipSdpSession offer;
    ASSERT_TRUE(SipSdp::parse(kSessionLines +
                                  "m=video 5002 RTP/AVP 96 97\r\nm=audio 0 RTP/AVP 8\r\n"
                                  "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n"
                                  "m=image 5004 udptl t38\r\n",
                              offer));
    SipPayloadList audio;
    audio.append(SipPayload("PCMU", 0, 8000, 1));
    audio.append(SipPayload("telephone-event", 101, 8000, 0, "0-15"));
    EXPECT_EQ(SipSdp::buildAnswerFor(offer, "192.0.2.7", 35002, audio, "recvonly"),
              QByteArray("v=0\r\no=vorn 0 0 IN IP4 192.0.2.7\r\ns=conversation\r\nc=IN IP4 192.0.2.7\r\nt=0 0\r\n"
                         "m=video 0 RTP/AVP 96 97\r\n"
                         "m=audio 0 RTP/AVP 8\r\n"
                         "m=audio 35002 RTP/AVP 0 101\r\n"
                         "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
                         "a=recvonly\r\n"
                         // The parser reads formats that are not numbers as 0; a refused line's formats
                         // are not looked at.
                         "m=image 0 udptl 0\r\n"));
    // Nothing to answer with: every line refused.
    EXPECT_EQ(SipSdp::buildAnswerFor(offer, "192.0.2.7", 35002, SipPayloadList()).count(" 0 RTP/AVP"), 3);
}

TEST(SipSdpAnswer, FollowsTheTemplate) {
    SipPayloadList audio = localAudioPayloads(nullptr);
    SipPayloadList video;
    video.append(SipPayload("H264", 96, 90000, 0));
    EXPECT_EQ(
        SipSdp::buildAnswer("192.0.2.7", 35002, audio, 35004, video),
        QByteArray("v=0\r\no=vorn 0 0 IN IP4 192.0.2.7\r\ns=conversation\r\nc=IN IP4 192.0.2.7\r\nt=0 0\r\n"
                   "m=audio 35002 RTP/AVP 102 0 8\r\n"
                   "a=rtpmap:102 opus/48000/2\r\n"
                   "a=fmtp:102 useinbandfec=1; cbr=1; maxaveragebitrate=48000; maxplaybackrate=48000; "
                   "ptime=20; minptime=10; maxptime=40; stereo=1\r\n"
                   "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                   "m=video 35004 RTP/AVP 96\r\na=rtpmap:96 H264/90000/0\r\n"));
    EXPECT_EQ(SipSdp::buildAnswer("192.0.2.7", 1, SipPayloadList(), 2, SipPayloadList()),
              QByteArray(
                  "v=0\r\no=vorn 0 0 IN IP4 192.0.2.7\r\ns=conversation\r\nc=IN IP4 192.0.2.7\r\nt=0 0\r\n"));
}

std::vector<uint8_t> nalUnit(int bytes) {
    std::vector<uint8_t> nal(bytes);
    nal[0] = 0x65;  // nal_ref_idc 3, IDR slice
    for (int i = 1; i < bytes; ++i) {
        nal[i] = uint8_t(i * 7);
    }
    return nal;
}

TEST(SipH264Packets, FragmentAtThirteenHundredBytesAndReassemble) {
    struct Case {
        int bytes;
        int packets;
    } cases[] = {{1299, 1}, {1300, 1}, {2600, 2}, {2602, 3}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> nal = nalUnit(c.bytes);
        const auto fragments = SipH264::packetise(nal.data(), c.bytes, 3600);
        ASSERT_EQ(int(fragments.size()), c.packets) << c.bytes;
        for (size_t i = 0; i < fragments.size(); ++i) {
            const bool last = i + 1 == fragments.size();
            EXPECT_EQ(fragments[i].marker, last) << c.bytes;
            EXPECT_EQ(fragments[i].timestampIncrement, last ? 3600u : 0u) << c.bytes;
        }
        if (c.bytes < 1300) {
            EXPECT_EQ(fragments[0].payload, nal);
        } else {
            EXPECT_EQ(fragments.front().payload[0], 0x60 | 28);
            EXPECT_EQ(fragments.front().payload[1] & 0xC0, c.packets == 1 ? 0xC0 : 0x80);
            EXPECT_EQ(fragments.back().payload[1] & 0x40, 0x40);
            EXPECT_EQ(fragments.front().payload[1] & 0x1F, 5);
        }
        SipH264Depacketiser depacketiser;
        const uint8_t* out = nullptr;
        int length = 0;
        int delivered = 0;
        for (const auto& f : fragments) {
            if (depacketiser.push(f.payload.data(), int(f.payload.size()), &out, &length)) {
                ++delivered;
                EXPECT_EQ(std::vector<uint8_t>(out, out + length), nal) << c.bytes;
            }
        }
        EXPECT_EQ(delivered, 1) << c.bytes;
    }
}

TEST(SipH264Packets, DropsFragmentsUntilAStartBit) {
    const std::vector<uint8_t> nal = nalUnit(4000);
    const auto fragments = SipH264::packetise(nal.data(), 4000, 0);
    ASSERT_EQ(fragments.size(), 4u);
    SipH264Depacketiser depacketiser;
    const uint8_t* out = nullptr;
    int length = 0;
    // The middle and the end of one unit without its start: nothing comes out.
    EXPECT_FALSE(
        depacketiser.push(fragments[1].payload.data(), int(fragments[1].payload.size()), &out, &length));
    EXPECT_FALSE(
        depacketiser.push(fragments[3].payload.data(), int(fragments[3].payload.size()), &out, &length));
    EXPECT_EQ(depacketiser.droppedFragments(), 2);
    int delivered = 0;
    for (const auto& f : fragments) {
        delivered += depacketiser.push(f.payload.data(), int(f.payload.size()), &out, &length);
    }
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(length, 4000);
    const uint8_t stapA[] = {24, 0, 2, 0x67, 0x42};
    EXPECT_TRUE(depacketiser.push(stapA, sizeof(stapA), &out, &length));  // delivered whole, not split
    EXPECT_EQ(length, int(sizeof(stapA)));
    const uint8_t unknown[] = {30, 1, 2};
    EXPECT_FALSE(depacketiser.push(unknown, sizeof(unknown), &out, &length));
}

}  // namespace
