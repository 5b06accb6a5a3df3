#include "device/PacketCaptureSendThread.h"

#include "device/PacketCapture.h"

QPcapSendThread::QPcapSendThread(QPcap* transport, pcap* handle) : m_transport(transport), m_handle(handle) {}

void QPcapSendThread::run() {
    while (!isStopped()) {
        if (!m_transport->sendNext(m_handle)) {
            sleepUnlessStopped(1000);  // QPcap::send wakes it as soon as a frame is queued
        }
    }
}
