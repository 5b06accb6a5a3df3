#pragma once
// Runs the capture loop of a PacketCapture and hands each frame to it. stop() also breaks the loop so the
// thread ends while no frames arrive. Started and stopped by the PacketCapture supervisor.

#include "core/RDThread.h"

struct pcap;
struct pcap_pkthdr;
class PacketCapture;

class PacketCaptureRecvThread : public RDThread {
public:
    PacketCaptureRecvThread(PacketCapture* transport, pcap* handle);
    void stop() override;

protected:
    void run() override;

private:
    static void onFrame(unsigned char* user, const pcap_pkthdr* header, const unsigned char* bytes);
    PacketCapture* m_transport;
    pcap* m_handle;
};
