#include "device/PacketCaptureSendThread.h"

#include "device/PacketCapture.h"

PacketCaptureSendThread::PacketCaptureSendThread(PacketCapture* transport, pcap* handle)
    : m_transport(transport), m_handle(handle) {}

void PacketCaptureSendThread::run() {
    while (!isStopped()) {
        if (!m_transport->sendNext(m_handle)) {
            sleepUnlessStopped(1000);  // PacketCapture::send wakes it as soon as a frame is queued
        }
    }
}
