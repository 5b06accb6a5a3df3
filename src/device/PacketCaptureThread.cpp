#include "device/PacketCaptureThread.h"

#include "device/PacketCapture.h"

PacketCaptureThread::PacketCaptureThread(PacketCapture* transport) : m_transport(transport) {}

void PacketCaptureThread::run() {
    while (!isStopped()) {
        if (!m_transport->m_handle) {
            if (m_transport->openCapture() != 0) {
                m_transport->closeCapture();
            }
        } else if (m_transport->m_reopen.load()) {
            m_transport->closeCapture();
            if (m_transport->openCapture() == 0) {
                m_transport->m_reopen.store(false);
            } else {
                m_transport->closeCapture();
            }
        }
        sleepUnlessStopped(kCycleMs);
    }
    m_transport->closeCapture();
}
