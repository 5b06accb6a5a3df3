#pragma once
// The media endpoint of a call: it receives the caller's decoded audio (and video NAL units) and
// supplies what is sent back. Called by a call's media threads with the call's device lock held.

#include <cstdint>
#include <vector>

class SipPayload;

// One unit of media for sending; the caller of readAudioPacket/readVideoPacket deletes it.
class SipStreamPacket {
public:
    SipStreamPacket() = default;
    SipStreamPacket(const uint8_t* bytes, int size, bool encoded = false)
        : data(bytes, bytes + (size > 0 ? size : 0)), encoded(encoded) {}
    explicit SipStreamPacket(int zeroBytes) : data(zeroBytes > 0 ? zeroBytes : 0, 0) {}
    int size() const { return static_cast<int>(data.size()); }

    std::vector<uint8_t> data;
    bool encoded = false;  // already in the send format: sent as it is
};

class SipStreamDevice {
public:
    virtual ~SipStreamDevice() = default;
    // Format of the audio the device must supply for sending.
    virtual int setAudioEncodePayload(const SipPayload*) { return 0; }
    virtual void stopAudioEncode() {}
    // Format of the decoded audio the device will receive.
    virtual int setAudioDecodePayload(const SipPayload*) { return 0; }
    virtual void stopAudioDecode() {}
    // Next audio to send for a frame of ms milliseconds, or null.
    virtual SipStreamPacket* readAudioPacket(int) { return nullptr; }
    // Decoded 16-bit PCM from the peer.
    virtual int writeAudio(const uint8_t*, int, uint32_t) { return 0; }
    virtual int setVideoEncodePayload(const SipPayload*) { return 0; }
    virtual void stopVideoEncode() {}
    virtual int setVideoDecodePayload(const SipPayload*) { return 0; }
    virtual void stopVideoDecode() {}
    // Next H.264 NAL unit with a 4-byte start code, or null.
    virtual SipStreamPacket* readVideoPacket(int) { return nullptr; }
    // A received NAL unit without start code.
    virtual int writeVideo(const uint8_t*, int, uint32_t) { return 0; }
    // Ends every direction: stopAudioEncode, stopAudioDecode, stopVideoEncode, stopVideoDecode.
    virtual void close() {
        stopAudioEncode();
        stopAudioDecode();
        stopVideoEncode();
        stopVideoDecode();
    }
};
