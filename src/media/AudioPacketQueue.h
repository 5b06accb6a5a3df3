#pragma once
// FIFO of encoded payloads between a reader's thread and the zone's send thread. Any thread.

#include <cstdint>
#include <deque>
#include <mutex>

#include "media/AudioPacket.h"

class AudioPacketQueue {
public:
    void push(AudioPacketPtr packet);
    // The head, or nullptr when empty; *remaining, when given, receives the count left behind.
    AudioPacketPtr pop(int* remaining = nullptr);
    void clear();
    int count() const;
    bool isEmpty() const { return count() == 0; }
    // How many pushes found the queue empty: a consumer that saw it empty waits for such a push.
    uint64_t refills() const;

private:
    mutable std::mutex m_mutex;
    std::deque<AudioPacketPtr> m_packets;
    uint64_t m_refills = 0;
};
