#include "device/PacketCapture.h"

#include <pcap/pcap.h>

#include <QDebug>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/RDLog.h"
#include "core/RDThread.h"
#include "device/PacketBuffer.h"
#include "device/PacketCaptureObserver.h"
#include "device/PacketCaptureRecvThread.h"
#include "device/PacketCaptureSendThread.h"
#include "device/PacketCaptureThread.h"
#include "platform/NetworkAdapters.h"

PacketCapture::PacketCapture() = default;

PacketCapture::~PacketCapture() {
    close();
}

AdapterList* PacketCapture::listAdapters() {
    auto* list = new AdapterList;
    for (const NetworkAdapter& system : NetworkAdapters::list()) {
        AdapterInfo adapter;
        adapter.pcapName = system.name;
        adapter.description = system.description();
        std::memcpy(adapter.mac, system.mac.data(), 6);
        std::memcpy(adapter.ipv4, system.ipv4.data(), 4);
        std::memcpy(adapter.netmask, system.netmask.data(), 4);
        std::memcpy(adapter.gateway, system.gateway.data(), 4);
        adapter.preference = NetworkAdapters::preference(system);
        list->append(adapter);
    }
    return list;
}

const AdapterInfo* PacketCapture::selectAdapter(const AdapterList* list, const QString& name) {
    if (!list || list->isEmpty()) {
        return nullptr;
    }
    if (!name.isEmpty()) {
        for (int i = 0; i < list->size(); ++i) {
            if (list->at(i)->pcapName == name) {
                return list->at(i);
            }
        }
    }
    // The private-range rule picks among the adapters most likely to reach devices: a docker bridge
    // with 192.168.x.y must not win over the wired adapter the devices hang on.
    int best = list->at(0)->preference;
    for (int i = 1; i < list->size(); ++i) {
        best = std::min(best, list->at(i)->preference);
    }
    const auto firstWhere = [&](auto&& accept) -> const AdapterInfo* {
        for (int i = 0; i < list->size(); ++i) {
            if (list->at(i)->preference == best && accept(list->at(i)->ipv4)) {
                return list->at(i);
            }
        }
        return nullptr;
    };
    if (const AdapterInfo* chosen =
            firstWhere([](const uint8_t* ip) { return ip[0] == 192 && ip[1] == 168 && ip[2] < 31; })) {
        return chosen;
    }
    if (const AdapterInfo* chosen =
            firstWhere([](const uint8_t* ip) { return ip[0] == 192 && ip[1] == 168; })) {
        return chosen;
    }
    return firstWhere([](const uint8_t*) { return true; });
}

void PacketCapture::open(const AdapterInfo* adapter) {
    close();
    m_sendQueue.clear();
    m_reopen.store(false);
    m_adapter.copyFrom(adapter);
    m_supervisor = new PacketCaptureThread(this);
    m_supervisor->setName(QStringLiteral("PacketCaptureThread"));
    m_supervisor->start();
}

void PacketCapture::close() {
    if (m_supervisor) {
        m_supervisor->stop();
        m_supervisor->wait();  // the supervisor closes the capture on its way out
        delete m_supervisor;
        m_supervisor = nullptr;
    }
    m_sendQueue.clear();
}

void PacketCapture::send(PacketBuffer* buffer) {
    if (!buffer) {
        return;
    }
    m_sendQueue.push(buffer);
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    if (m_sendThread) {
        m_sendThread->wake();
    }
}

int PacketCapture::openCapture() {
    const QByteArray name = m_adapter.pcapName.toLocal8Bit();
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create(name.constData(), error);
    if (!handle) {
        noteOpenError(QStringLiteral("pcap_create: ") + QString::fromLocal8Bit(error));
        return -1;
    }
    pcap_set_snaplen(handle, kSnapLength);
    pcap_set_promisc(handle, 1);
    pcap_set_timeout(handle, kReadTimeoutMs);
    // Deliver each frame as it arrives (not in timed blocks) and keep room for bursts of replies.
    pcap_set_immediate_mode(handle, 1);
    pcap_set_buffer_size(handle, kKernelBufferBytes);
    const int activated = pcap_activate(handle);
    if (activated < 0) {
        noteOpenError(QStringLiteral("pcap_activate: ") + QString::fromLocal8Bit(pcap_geterr(handle)));
        pcap_close(handle);
        return -1;
    }
    // An empty expression passes every frame. Installed before any frame is sent, so installing it
    // cannot discard a reply.
    bpf_u_int32 netmask = 0x00FFFFFF;
    if (!m_adapter.isEmpty()) {
        netmask = (uint32_t(m_adapter.netmask[0]) << 24) | (uint32_t(m_adapter.netmask[1]) << 16) |
                  (uint32_t(m_adapter.netmask[2]) << 8) | uint32_t(m_adapter.netmask[3]);
    }
    bpf_program program{};
    if (pcap_compile(handle, &program, "", 1, netmask) < 0) {
        std::fprintf(stderr, "[ERROR] Unable to compile the packet filter. Check the syntax.\n");
        pcap_close(handle);
        return -1;
    }
    const int filtered = pcap_setfilter(handle, &program);
    pcap_freecode(&program);
    if (filtered < 0) {
        noteOpenError(QStringLiteral("pcap_setfilter: ") + QString::fromLocal8Bit(pcap_geterr(handle)));
        pcap_close(handle);
        return -1;
    }
    m_handle = handle;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        m_sendThread = new PacketCaptureSendThread(this, handle);
        m_sendThread->setName(QStringLiteral("PacketCaptureSendThread"));
        m_sendThread->start();
        m_recvThread = new PacketCaptureRecvThread(this, handle);
        m_recvThread->setName(QStringLiteral("PacketCaptureRecvThread"));
        m_recvThread->start();
    }
    m_captureOpen.store(true);
    m_lastOpenError.clear();
    RDLOG("capture open on %s\n", name.constData());
    return 0;
}

void PacketCapture::noteOpenError(const QString& reason) {
    if (reason != m_lastOpenError) {
        m_lastOpenError = reason;
        RDLOG("cannot open %s (retrying every %d ms): %s\n", qPrintable(m_adapter.pcapName),
              PacketCaptureThread::kCycleMs, qPrintable(reason));
    }
}

void PacketCapture::closeCapture() {
    PacketCaptureSendThread* sender = nullptr;
    PacketCaptureRecvThread* receiver = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        std::swap(sender, m_sendThread);
        std::swap(receiver, m_recvThread);
    }
    if (sender) {
        sender->stop();
        sender->wait();
        delete sender;
    }
    if (receiver) {
        receiver->stop();
        receiver->wait();
        delete receiver;
    }
    if (m_handle) {
        pcap_stat statistics{};
        if (pcap_stats(m_handle, &statistics) == 0) {
            RDLOG("capture on %s: %u frames received, %u dropped for lack of buffer, %u by the interface\n",
                  qPrintable(m_adapter.pcapName), statistics.ps_recv, statistics.ps_drop,
                  statistics.ps_ifdrop);
        }
        pcap_close(m_handle);
        m_handle = nullptr;
        RDLOG("capture closed on %s\n", qPrintable(m_adapter.pcapName));
    }
    m_captureOpen.store(false);
}

bool PacketCapture::sendNext(pcap* handle) {
    PacketBuffer* buffer = m_sendQueue.pop();
    if (!buffer) {
        return false;
    }
    const int64_t deadline = buffer->sendDeadline();
    if (deadline >= 0 && RDThread::steadyMs() > deadline) {
        // Its sender has given up (a command reported as failed must not act minutes later).
        RDLOG(
            "frame of %d bytes dropped unsent on %s: queued while the capture was closed, %lld ms past "
            "its time limit\n",
            buffer->length(), qPrintable(m_adapter.pcapName),
            static_cast<long long>(RDThread::steadyMs() - deadline));
        buffer->release();
        return true;
    }
    if (pcap_sendpacket(handle, buffer->data(), buffer->length()) != 0) {
        RDLOG("pcap_sendpacket %s (%d bytes): %s\n", qPrintable(m_adapter.pcapName), buffer->length(),
              pcap_geterr(handle));
        m_reopen.store(true);
    }
    buffer->release();
    return true;
}

void PacketCapture::deliver(const uint8_t* data, int length) {
    if (length > PacketBuffer::kMaxFrame) {
        return;  // larger than any Ethernet frame the devices send
    }
    PacketBuffer* buffer = PacketBuffer::create(data, length);
    if (!buffer) {
        return;
    }
    if (PacketCaptureObserver* observer = m_observer.load()) {
        observer->onPacket(buffer);
    }
    buffer->release();
}
