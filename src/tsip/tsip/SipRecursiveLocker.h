#pragma once
// The channel-list and call-list locks: a handler that holds one may call back into code that takes
// it again (observers asking for calls, the stack reporting synchronously). Any thread.

#include <QRecursiveMutex>
#include <mutex>

class SipRecursiveLocker {
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool tryLock(int timeoutMs) { return m_mutex.tryLock(timeoutMs); }

private:
    QRecursiveMutex m_mutex;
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
