#pragma once
// Supervisor of a PacketCapture: opens the capture, reopens it after send failures, closes it when stopped.
// Started and stopped by PacketCapture::open/close on the owner's thread.

#include "core/RDThread.h"

class PacketCapture;

class PacketCaptureThread : public RDThread {
public:
    static constexpr int kCycleMs = 100;
    explicit PacketCaptureThread(PacketCapture* transport);

protected:
    void run() override;

private:
    PacketCapture* m_transport;
};
