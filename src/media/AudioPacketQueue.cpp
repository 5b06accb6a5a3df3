#include "media/AudioPacketQueue.h"

void AudioPacketQueue::push(AudioPacketPtr packet) {
    if (!packet) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_packets.empty()) {
        ++m_refills;
    }
    m_packets.push_back(std::move(packet));
}

AudioPacketPtr AudioPacketQueue::pop(int* remaining) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (remaining) {
        *remaining = static_cast<int>(m_packets.size()) - (m_packets.empty() ? 0 : 1);
    }
    if (m_packets.empty()) {
        return nullptr;
    }
    AudioPacketPtr packet = std::move(m_packets.front());
    m_packets.pop_front();
    return packet;
}

uint64_t AudioPacketQueue::refills() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refills;
}

void AudioPacketQueue::clear() {
    std::deque<AudioPacketPtr> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_packets);
    }
}

int AudioPacketQueue::count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_packets.size());
}
