#include "device/PacketCaptureRecvThread.h"

#include <pcap/pcap.h>

#include <QDebug>

#include "core/RDLog.h"
#include "device/PacketCapture.h"

void PacketCaptureRecvThread::onFrame(unsigned char* user, const pcap_pkthdr* header,
                                      const unsigned char* bytes) {
    auto* self = reinterpret_cast<PacketCaptureRecvThread*>(user);
    // len is the length on the wire: a frame cut by the snapshot length is oversized anyway.
    const int length =
        header->len > header->caplen ? static_cast<int>(header->len) : static_cast<int>(header->caplen);
    self->m_transport->deliver(bytes, length);
}

PacketCaptureRecvThread::PacketCaptureRecvThread(PacketCapture* transport, pcap* handle)
    : m_transport(transport), m_handle(handle) {}

void PacketCaptureRecvThread::stop() {
    RDThread::stop();
    pcap_breakloop(m_handle);  // also wakes a capture loop that is waiting for frames
}

void PacketCaptureRecvThread::run() {
    qDebug("listening on %s...", qPrintable(m_transport->adapter().description));
    while (!isStopped()) {
        const int result = pcap_dispatch(m_handle, -1, onFrame, reinterpret_cast<u_char*>(this));
        if (result == PCAP_ERROR_BREAK) {
            continue;
        }
        if (result < 0) {
            RDLOG("capture on %s failed: %s\n", qPrintable(m_transport->adapter().pcapName),
                  pcap_geterr(m_handle));
            m_transport->m_reopen.store(true);  // e.g. the interface went away; the supervisor reopens
            return;
        }
    }
}
