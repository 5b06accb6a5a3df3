#pragma once
// FIFO of frame references. push/pop/clear from any thread; waitPop blocks one consumer at a time.

#include <condition_variable>
#include <deque>
#include <mutex>

class PacketBuffer;

class PacketQueue {
public:
    PacketQueue() = default;
    ~PacketQueue();  // releases what is left
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Appends; the queue takes over the caller's reference.
    void push(PacketBuffer* buffer);
    // The oldest frame (the caller owns its reference), or nullptr.
    PacketBuffer* pop();
    // Like pop, but waits up to timeoutMs for a frame (forever when negative). Returns nullptr on time-out
    // and when interrupt() is called.
    PacketBuffer* waitPop(int timeoutMs);
    // Ends the current or next waitPop early.
    void interrupt();
    void clear();
    int size() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<PacketBuffer*> m_frames;
    bool m_interrupted = false;
};
