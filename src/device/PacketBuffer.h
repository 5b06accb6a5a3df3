#pragma once
// One Ethernet frame, captured or to be sent, shared by reference count. Any thread.

#include <atomic>
#include <cstdint>

class PacketBuffer {
public:
    static constexpr int kMaxFrame = 1514;  // Ethernet frame without checksum

    // A copy of length bytes with one reference; nullptr when length is negative or above kMaxFrame.
    static PacketBuffer* create(const uint8_t* data, int length);

    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;

    void retain() { m_references.fetch_add(1, std::memory_order_relaxed); }
    void release();

    const uint8_t* data() const { return m_data; }
    uint8_t* data() { return m_data; }
    int length() const { return m_length; }
    // The bytes from offset on, terminated by the zero that always follows the frame.
    const char* textAt(int offset) const;

    // A frame to be sent: the steady-clock time (RDThread::steadyMs) after which sending it is pointless
    // because whoever queued it stopped waiting for the answer; -1: no such time.
    void setSendDeadline(int64_t steadyMs) { m_sendDeadline = steadyMs; }
    int64_t sendDeadline() const { return m_sendDeadline; }

private:
    PacketBuffer() = default;
    ~PacketBuffer() = default;
    uint8_t m_data[kMaxFrame + 1] = {};
    int m_length = 0;
    int64_t m_sendDeadline = -1;
    std::atomic<int> m_references{1};
};
