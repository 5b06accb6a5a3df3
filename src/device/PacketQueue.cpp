#include "device/PacketQueue.h"

#include <chrono>

#include "device/PacketBuffer.h"

PacketQueue::~PacketQueue() {
    clear();
}

void PacketQueue::push(PacketBuffer* buffer) {
    if (!buffer) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(buffer);
    }
    m_condition.notify_one();
}

PacketBuffer* PacketQueue::pop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frames.empty()) {
        return nullptr;
    }
    PacketBuffer* buffer = m_frames.front();
    m_frames.pop_front();
    return buffer;
}

PacketBuffer* PacketQueue::waitPop(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto ready = [this] { return !m_frames.empty() || m_interrupted; };
    if (timeoutMs < 0) {
        m_condition.wait(lock, ready);
    } else {
        m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    if (m_interrupted) {
        m_interrupted = false;
        return nullptr;
    }
    if (m_frames.empty()) {
        return nullptr;
    }
    PacketBuffer* buffer = m_frames.front();
    m_frames.pop_front();
    return buffer;
}

void PacketQueue::interrupt() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_interrupted = true;
    }
    m_condition.notify_all();
}

void PacketQueue::clear() {
    std::deque<PacketBuffer*> frames;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        frames.swap(m_frames);
    }
    for (PacketBuffer* buffer : frames) {
        buffer->release();
    }
}

int PacketQueue::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_frames.size());
}
