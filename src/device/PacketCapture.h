#pragma once
// Raw Ethernet frames on one network adapter through the packet-capture library: a supervisor thread
// keeps the capture open (and reopens it after a send failure), a send thread empties the send queue,
// a receive thread hands every captured frame to the observer.
// open/close/setObserver: owner's thread. send: any thread. The observer runs on the receive thread.

#include <QString>
#include <atomic>
#include <mutex>

#include "device/AdapterInfo.h"
#include "device/PacketQueue.h"

struct pcap;
class PacketBuffer;
class PacketCaptureObserver;
class PacketCaptureThread;
class PacketCaptureSendThread;
class PacketCaptureRecvThread;

class PacketCapture {
public:
    // Room for any Ethernet frame. The kernel ring's slots are as large as this, so a 64 KB length
    // would leave about a hundred slots in the buffer and lose bursts of replies.
    static constexpr int kSnapLength = 2048;
    static constexpr int kKernelBufferBytes = 8 * 1024 * 1024;  // room for a thousand search replies
    static constexpr int kReadTimeoutMs = 1000;

    PacketCapture();
    ~PacketCapture();  // closes first
    PacketCapture(const PacketCapture&) = delete;
    PacketCapture& operator=(const PacketCapture&) = delete;

    // The system's adapters (a new list, owned by the caller).
    static AdapterList* listAdapters();
    // The entry named name; else, among the entries of the best preference (wired, up, carrier, IPv4
    // first), the first 192.168.x.y with x below 31, else the first 192.168.*, else the first of them;
    // nullptr for an empty list.
    static const AdapterInfo* selectAdapter(const AdapterList* list, const QString& name);

    void setObserver(PacketCaptureObserver* observer) { m_observer.store(observer); }
    // Starts the supervisor on a copy of adapter; returns at once (the capture opens shortly after).
    void open(const AdapterInfo* adapter);
    // Stops every thread, closes the capture and empties the send queue.
    void close();
    // Queues a frame; the queue takes over the caller's reference. A frame whose send deadline has passed
    // when its turn comes (the capture was closed meanwhile) is dropped, not sent late.
    void send(PacketBuffer* buffer);

    bool isCaptureOpen() const { return m_captureOpen.load(); }
    const AdapterInfo& adapter() const { return m_adapter; }

private:
    friend class PacketCaptureThread;
    friend class PacketCaptureSendThread;
    friend class PacketCaptureRecvThread;

    // Supervisor side.
    int openCapture();
    void closeCapture();
    void noteOpenError(const QString& reason);
    // Send thread side: sends one queued frame; false when the queue was empty.
    bool sendNext(pcap* handle);
    // Receive thread side.
    void deliver(const uint8_t* data, int length);

    AdapterInfo m_adapter;
    pcap* m_handle = nullptr;
    std::atomic<bool> m_captureOpen{false};
    std::atomic<bool> m_reopen{false};
    std::atomic<PacketCaptureObserver*> m_observer{nullptr};
    PacketCaptureThread* m_supervisor = nullptr;
    std::mutex m_threadsMutex;  // guards the two pointers below against send() while they change
    PacketCaptureSendThread* m_sendThread = nullptr;
    PacketQueue m_sendQueue;
    PacketCaptureRecvThread* m_recvThread = nullptr;
    QString m_lastOpenError;  // the supervisor retries every cycle: log each new reason once
};
