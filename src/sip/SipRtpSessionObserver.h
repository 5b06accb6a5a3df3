#pragma once
// Callbacks of a SipRtpSession, made from its send thread (onSendPacket) and its receive thread
// (onReadPacket, onSessionTimeout).

#include <cstdint>

class SipRtpSession;

class SipRtpSessionObserver {
public:
    virtual ~SipRtpSessionObserver() = default;
    // Sends the next paced frame; true when one was sent (the schedule then advances).
    virtual bool onSendPacket(SipRtpSession* session, int64_t elapsedMs) = 0;
    // One received media unit: an RTP payload, or for video a reassembled NAL unit.
    virtual void onReadPacket(SipRtpSession* session, const uint8_t* rtpPacket, const uint8_t* payload,
                              int payloadLength, uint32_t timestamp) = 0;
    // Nothing was received for the receive time-out.
    virtual void onSessionTimeout(SipRtpSession* session) = 0;
};
