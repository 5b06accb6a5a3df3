#pragma once
// Sends the queued frames of a QPcap in order; sleeps until QPcap::send wakes it.
// Started and stopped by the QPcap supervisor.

#include "core/RDThread.h"

struct pcap;
class QPcap;

class QPcapSendThread : public RDThread {
public:
    QPcapSendThread(QPcap* transport, pcap* handle);

protected:
    void run() override;

private:
    QPcap* m_transport;
    pcap* m_handle;
};
