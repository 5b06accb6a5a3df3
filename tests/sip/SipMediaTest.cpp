// Call media over loopback UDP: a peer RtpTransport plays the caller, a SipCall decodes into a
// recording device. No signalling here (see SipCallTest for that).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "SipTestPeers.h"
#include "rtp/RtpTransport.h"
#include "sip/SipAudioCodec.h"
#include "sip/SipCall.h"
#include "sip/SipPayload.h"
#include "sip/SipStreamDevice.h"

namespace {

class RecordingDevice : public SipStreamDevice {
public:
    int setAudioEncodePayload(const SipPayload* p) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("encode " + p->name().toStdString());
        sendBytes = p->channels() * p->clockRate() * 20 * 2 / 1000;
        return 0;
    }
    int setAudioDecodePayload(const SipPayload* p) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("decode " + p->name().toStdString());
        decodeRate = p->clockRate();
        decodeChannels = p->channels();
        pcm.clear();
        return 0;
    }
    void stopAudioDecode() override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("stop decode");
    }
    SipStreamPacket* readAudioPacket(int) override {
        std::lock_guard<std::mutex> lock(mutex);
        return sendBytes > 0 ? new SipStreamPacket(sendBytes) : nullptr;
    }
    int writeAudio(const uint8_t* data, int bytes, uint32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        const auto* samples = reinterpret_cast<const int16_t*>(data);
        pcm.insert(pcm.end(), samples, samples + bytes / 2);
        ++writes;
        return bytes;
    }
    size_t frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return pcm.size() / std::max(1, decodeChannels);
    }
    int writeCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }
    std::vector<std::string> eventList() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<int16_t> pcm;
    int decodeRate = 0, decodeChannels = 1, sendBytes = 0, writes = 0;
};

// One call whose remote side is a local RtpTransport on the loopback.
struct MediaCall {
    explicit MediaCall(const std::vector<SipPayload>& offer) {
        SipPayloadList remote;
        for (const SipPayload& p : offer) {
            remote.append(p);
        }
        const int peerPort = freePortPair();
        EXPECT_EQ(peer.open(peerPort), 0);
        useLocalPort(freePortPair());
        call.setRemoteMedia("127.0.0.1", peerPort, QString(), 0);
        call.setRemotePayloads(remote, SipPayloadList());
        call.setLocalPayloads(localAudioPayloads(&remote), SipPayloadList());
        call.setStreamDevice(&device);
    }
    ~MediaCall() {
        call.stop();
        peer.close();
    }
    // Other test processes probe the same range at the same time: a start point per process keeps
    // them apart, and a start that lost its ports to one of them tries the next free pair.
    static int freePortPair() {
        const int port = RtpTransport::findFreePortPair(36000 + (getpid() % 200) * 4, 36998);
        return port > 0 ? port : RtpTransport::findFreePortPair(36000, 36998);
    }
    void useLocalPort(int port) {
        localPort = port;
        peer.setDestination("127.0.0.1", localPort);
        call.setLocalPorts(localPort, localPort);
    }
    int start() {
        int result = call.start();
        for (int attempt = 0; result != 0 && attempt < 5; ++attempt) {
            useLocalPort(freePortPair());
            result = call.start();
        }
        return result;
    }
    // Encodes count 20 ms frames of a 1 kHz tone with payload's codec and sends them as type.
    void sendTone(const SipPayload& payload, int type, int count, bool paced = true) {
        std::unique_ptr<SipAudioEncoder> encoder(payload.createEncoder());
        ASSERT_TRUE(encoder);
        const int samples = payload.clockRate() / 50;
        std::vector<int16_t> pcm(samples * payload.channels());
        uint8_t coded[1500];
        for (int frame = 0; frame < count; ++frame) {
            for (int i = 0; i < samples; ++i) {
                const double t = double(sent * samples + i) / payload.clockRate();
                for (int c = 0; c < payload.channels(); ++c) {
                    pcm[i * payload.channels() + c] = int16_t(10000 * std::sin(2 * M_PI * 1000 * t));
                }
            }
            const int bytes = encoder->encode(reinterpret_cast<uint8_t*>(pcm.data()), int(pcm.size() * 2),
                                              coded, sizeof(coded));
            ASSERT_GT(bytes, 0);
            peer.sendPacket(coded, bytes, uint8_t(type), false, uint32_t(samples));
            ++sent;
            if (paced) {
                usleep(20000);
            }
        }
    }

    RtpTransport peer;
    RecordingDevice device;
    SipCall call{nullptr};
    int localPort = 0;
    int sent = 0;
};

const SipPayload kPcmu("PCMU", 0, 8000, 1);
const SipPayload kPcma("PCMA", 8, 8000, 1);
const SipPayload kOpus("opus", 111, 48000, 2);

TEST(SipCallMedia, DecodesTheCallersToneAndSendsPacedFrames) {
    struct Case {
        SipPayload payload;
        uint32_t step;
    } cases[] = {{kPcmu, 160}, {kPcma, 160}, {kOpus, 960}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.name().toStdString());
        MediaCall media({c.payload});
        ASSERT_EQ(media.start(), 0);
        EXPECT_TRUE(media.call.hasMedia());
        const auto events = media.device.eventList();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0], "encode " + c.payload.name().toStdString());
        EXPECT_EQ(events[1], "decode " + c.payload.name().toStdString());
        media.sendTone(c.payload, c.payload.payloadType(), 50);
        ASSERT_TRUE(qamtest::waitUntil(
            [&] { return media.device.frames() >= size_t(c.payload.clockRate()) * 9 / 10; }, 5000));
        std::vector<int16_t> pcm;
        {
            std::lock_guard<std::mutex> lock(media.device.mutex);
            pcm = media.device.pcm;
        }
        const qamtest::SipTone tone = qamtest::sipMeasureTone(
            pcm, c.payload.channels(), c.payload.clockRate(), c.payload.clockRate() / 5);
        EXPECT_NEAR(tone.frequency, 1000.0, 5.0);
        EXPECT_NEAR(tone.rms, 10000 / std::sqrt(2.0), 1500.0);

        // What the call sends back: the answer's type, one frame's timestamp step, consecutive numbers.
        RtpPacketView view;
        std::vector<RtpHeader> headers;
        while (headers.size() < 10 && media.peer.receive(view, 2000) == 1) {
            headers.push_back(view.header);
        }
        ASSERT_EQ(headers.size(), 10u);
        for (size_t i = 1; i < headers.size(); ++i) {
            EXPECT_EQ(headers[i].payloadType, c.payload.payloadType());
            EXPECT_EQ(uint16_t(headers[i].sequence - headers[i - 1].sequence), 1);
            EXPECT_EQ(headers[i].timestamp - headers[i - 1].timestamp, c.step);
        }
    }
}

TEST(SipCallMedia, FollowsPayloadTypeSwitchesWithinTheLocalList) {
    MediaCall media({kPcmu, kPcma});
    ASSERT_EQ(media.start(), 0);
    media.sendTone(kPcmu, 0, 10);
    ASSERT_TRUE(qamtest::waitUntil([&] { return media.device.writeCount() >= 8; }, 3000));
    EXPECT_EQ(media.call.audioReceiveType(), 0);
    media.sendTone(kPcma, 8, 30);
    ASSERT_TRUE(qamtest::waitUntil(
        [&] { return media.call.audioReceiveType() == 8 && media.device.frames() >= 3200; }, 3000));
    const auto events = media.device.eventList();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back(), "decode PCMA");
    EXPECT_EQ(std::count(events.begin(), events.end(), "stop decode"), 0) << "the device goes on";
    std::vector<int16_t> pcm;
    {
        std::lock_guard<std::mutex> lock(media.device.mutex);
        pcm = media.device.pcm;
    }
    EXPECT_NEAR(qamtest::sipMeasureTone(pcm, 1, 8000, 800).frequency, 1000.0, 5.0);
}

// Packets that carry no audio of a negotiated codec - comfort noise, telephone events, a type never
// offered - are skipped: the decoder and the device stay as they were and the tone goes on.
TEST(SipCallMedia, StrayPayloadTypesAreSkipped) {
    MediaCall media({kPcmu, SipPayload("telephone-event", 101, 8000, 1, "0-16")});
    ASSERT_EQ(media.start(), 0);
    media.sendTone(kPcmu, 0, 10);
    ASSERT_TRUE(qamtest::waitUntil([&] { return media.device.writeCount() >= 8; }, 3000));
    struct Stray {
        const char* label;
        int type;
        std::vector<uint8_t> payload;
    } strays[] = {{"comfort noise", 13, {0x40}},
                  {"telephone event", 101, {0x05, 0x0A, 0x00, 0xA0}},
                  {"G.722, not negotiated", 9, std::vector<uint8_t>(160, 0x55)},
                  {"dynamic type nobody offered", 96, {1, 2, 3}}};
    for (const Stray& stray : strays) {
        SCOPED_TRACE(stray.label);
        const int before = media.device.writeCount();
        for (int i = 0; i < 5; ++i) {
            media.peer.sendPacket(stray.payload.data(), int(stray.payload.size()), uint8_t(stray.type), false,
                                  160);
        }
        media.sendTone(kPcmu, 0, 5);
        ASSERT_TRUE(qamtest::waitUntil([&] { return media.device.writeCount() >= before + 5; }, 3000));
        EXPECT_EQ(media.device.writeCount(), before + 5) << "only the tone was decoded";
        EXPECT_EQ(media.call.audioReceiveType(), 0);
    }
    const auto events = media.device.eventList();
    EXPECT_EQ(std::count(events.begin(), events.end(), "stop decode"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "decode PCMU"), 1);
}

// Only the peer's media address is heard: packets from another host are dropped (and do not keep a
// silent call alive); the first packet from the peer's address on another port is latched.
TEST(SipCallMedia, HearsOnlyThePeersAddress) {
    MediaCall media({kPcmu});
    ASSERT_EQ(media.start(), 0);
    // Same codec, right port, wrong host: 127.0.0.2.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(media.localPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<uint8_t> rtp(12 + 160, 0xFF);
    rtp[0] = 0x80;
    rtp[1] = 0;
    for (int i = 0; i < 50; ++i) {
        rtp[3] = uint8_t(i);
        ::sendto(fd, rtp.data(), rtp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    ::close(fd);
    media.sendTone(kPcmu, 0, 10);
    ASSERT_TRUE(qamtest::waitUntil([&] { return media.device.writeCount() >= 10; }, 3000));
    EXPECT_EQ(media.device.writeCount(), 10) << "the stranger's packets were decoded";

    // The peer's address from another port (a NAT that changed it): latched and heard.
    RtpTransport natted;
    ASSERT_EQ(natted.open(MediaCall::freePortPair()), 0);
    ASSERT_TRUE(natted.setDestination("127.0.0.1", media.localPort));
    std::vector<uint8_t> coded(160, 0xFF);
    for (int i = 0; i < 5; ++i) {
        natted.sendPacket(coded.data(), 160, 0, false, 160);
    }
    EXPECT_TRUE(qamtest::waitUntil([&] { return media.device.writeCount() >= 15; }, 3000));
    natted.close();
}

void sendRaw(int port, const std::vector<uint8_t>& bytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    ::close(fd);
}

TEST(SipCallMedia, DropsMalformedOversizedAndFloodedPackets) {
    MediaCall media({kOpus});
    ASSERT_EQ(media.start(), 0);
    std::vector<uint8_t> rtp(12 + 400, 0);
    rtp[0] = 0x80;
    rtp[1] = 111;
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"version 1", {0x40, 111, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xFC, 0xFF}},
        {"short", {0x80, 111, 0, 1, 0}},
        {"padding past the end", {0xA0, 111, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x00, 0x40}},
        {"csrc count past the end", {0x8F, 111, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"opus of 360 bytes", std::vector<uint8_t>(rtp.begin(), rtp.begin() + 12 + 360)},
        {"opus of 400 bytes", rtp},
    };
    for (const Case& c : cases) {
        sendRaw(media.localPort, c.bytes);
    }
    for (int i = 0; i < 20000; ++i) {  // a flood of packets of a type nobody offered
        sendRaw(media.localPort, {0x80, 99, uint8_t(i >> 8), uint8_t(i), 0, 0, 0, 1, 0, 0, 0, 2, 1, 2, 3});
    }
    usleep(300000);
    EXPECT_EQ(media.device.writeCount(), 0);
    // The call still decodes real audio afterwards.
    media.sendTone(kOpus, 111, 20);
    EXPECT_TRUE(qamtest::waitUntil([&] { return media.device.writeCount() >= 15; }, 3000));
    EXPECT_FALSE(media.call.isInvalid());
}

TEST(SipCallMedia, TwentySecondsOfSilenceMarksTheCallInvalid) {
    MediaCall media({kPcmu});
    ASSERT_EQ(media.start(), 0);
    media.sendTone(kPcmu, 0, 5);
    EXPECT_FALSE(media.call.isInvalid());
    EXPECT_TRUE(qamtest::waitUntil([&] { return media.call.isInvalid(); }, 30000));
    media.call.stop();
    EXPECT_FALSE(media.call.hasMedia());
}

TEST(SipCallMedia, InvalidCallsAndUnusableOffersStartNoMedia) {
    {
        MediaCall media({SipPayload("G722", 9, 8000, 1)});
        EXPECT_EQ(media.call.start(), -1);
        EXPECT_FALSE(media.call.hasMedia());
    }
    {
        MediaCall media({kPcmu});
        media.call.setRemoteMedia("127.0.0.1", 99999, QString(), 0);  // no such port
        EXPECT_EQ(media.call.start(), -1);
        EXPECT_FALSE(media.call.hasMedia());
    }
    {
        MediaCall media({kPcmu});
        media.call.setInvalid(true);
        EXPECT_EQ(media.call.start(), 0);
        EXPECT_FALSE(media.call.hasMedia());
    }
}

}  // namespace
