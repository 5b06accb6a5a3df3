#pragma once
// Receiver of every frame the capture transport captures. Called on the transport's receive thread.

class PacketBuffer;

class PacketCaptureObserver {
public:
    virtual ~PacketCaptureObserver() = default;
    // The transport releases its reference afterwards; retain the buffer to keep it.
    virtual void onPacket(PacketBuffer* buffer) = 0;
};
