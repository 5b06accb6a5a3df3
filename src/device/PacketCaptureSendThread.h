#pragma once
// Sends the queued frames of a PacketCapture in order; sleeps until PacketCapture::send wakes it.
// Started and stopped by the PacketCapture supervisor.

#include "core/RDThread.h"

struct pcap;
class PacketCapture;

class PacketCaptureSendThread : public RDThread {
public:
    PacketCaptureSendThread(PacketCapture* transport, pcap* handle);

protected:
    void run() override;

private:
    PacketCapture* m_transport;
    pcap* m_handle;
};
