#pragma once
// FIFO of encoded payloads between a reader's thread and the zone's send thread. Any thread.

#include <deque>
#include <mutex>

#include "AudioPacket.h"

class AudioPacketQueue {
public:
    void push(AudioPacketPtr packet);
    // The head, or nullptr when empty.
    AudioPacketPtr pop();
    void clear();
    int count() const;
    bool isEmpty() const { return count() == 0; }

private:
    mutable std::mutex m_mutex;
    std::deque<AudioPacketPtr> m_packets;
};
