#pragma once
// The channel-list and call-list locks: a handler that holds one may call back into code that takes
// it again (observers asking for calls, the stack reporting synchronously). Any thread.

#include <QRecursiveMutex>

class SipRecursiveLocker {
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    QRecursiveMutex m_mutex;
};

class SipLockGuard {
public:
    explicit SipLockGuard(SipRecursiveLocker& locker) : m_locker(locker) { m_locker.lock(); }
    ~SipLockGuard() { m_locker.unlock(); }
    SipLockGuard(const SipLockGuard&) = delete;
    SipLockGuard& operator=(const SipLockGuard&) = delete;

private:
    SipRecursiveLocker& m_locker;
};
