#pragma once
// The account-list and call-list locks: a handler that holds one may call back into code that takes
// it again (observers asking for calls, the stack reporting synchronously). Any thread.
// Built on std::mutex and std::condition_variable (plain pthread calls), so that race detectors see
// every hand-over; a timed wait on the steady clock, so that a change of the wall clock does not
// stretch tryLock.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class SipRecursiveLocker {
public:
    void lock() {
        std::unique_lock<std::mutex> state(m_state);
        if (ownedHere()) {
            ++m_depth;
            return;
        }
        m_released.wait(state, [this] { return m_depth == 0; });
        take();
    }

    void unlock() {
        {
            std::lock_guard<std::mutex> state(m_state);
            if (--m_depth > 0) {
                return;
            }
            m_owner = std::thread::id();
        }
        m_released.notify_one();
    }

    // Takes the lock, waiting up to timeoutMs for its holder; false when it stayed held.
    bool tryLock(int timeoutMs) {
        std::unique_lock<std::mutex> state(m_state);
        if (ownedHere()) {
            ++m_depth;
            return true;
        }
        if (!m_released.wait_for(state, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                 [this] { return m_depth == 0; })) {
            return false;
        }
        take();
        return true;
    }

private:
    bool ownedHere() const { return m_depth > 0 && m_owner == std::this_thread::get_id(); }
    void take() {
        m_owner = std::this_thread::get_id();
        m_depth = 1;
    }

    std::mutex m_state;  // guards the two fields below
    std::condition_variable m_released;
    std::thread::id m_owner;
    int m_depth = 0;
};

class SipLockGuard {
public:
    explicit SipLockGuard(SipRecursiveLocker& locker) : m_locker(locker) { m_locker.lock(); }
    // Takes over a lock the caller already holds.
    SipLockGuard(SipRecursiveLocker& locker, std::adopt_lock_t) : m_locker(locker) {}
    ~SipLockGuard() { m_locker.unlock(); }
    SipLockGuard(const SipLockGuard&) = delete;
    SipLockGuard& operator=(const SipLockGuard&) = delete;

private:
    SipRecursiveLocker& m_locker;
};
