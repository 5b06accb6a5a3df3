#pragma once
// Worker-thread base with a cooperative stop flag, and the mutex wrapper used by shared structures.
// start/stop/wait: owner's thread. isStopped/sleepUnlessStopped: the worker. stop/wake: any thread.

#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class RDThread;

// The Qt thread that runs an RDThread's body.
class RDThreadPrivate : public QThread {
public:
    explicit RDThreadPrivate(RDThread* owner) : m_owner(owner) {}
    QString name;

protected:
    void run() override;

private:
    RDThread* m_owner;
};

class RDThread {
public:
    RDThread();
    virtual ~RDThread();  // the thread must have ended
    RDThread(const RDThread&) = delete;
    RDThread& operator=(const RDThread&) = delete;

    // Clears the stop flag and starts the body on a new thread. Returns true.
    bool start();
    // Requests the body to return; does not wait. Subclasses that block in a library call also break it.
    virtual void stop();
    // Blocks until the body has returned.
    void wait();
    bool isStopped() const { return m_stopped.load(std::memory_order_acquire); }
    bool isRunning() const;
    void setName(const QString& name);

    // Waits up to ms milliseconds; returns early on stop() or wake(). True when a stop was requested.
    bool sleepUnlessStopped(int ms);
    // Ends the current or next sleepUnlessStopped() early without stopping (new work has arrived).
    void wake();

    static void msleep(int ms);
    // Seconds since the epoch (milliseconds / 1000).
    static double now();
    static int64_t nowMs();
    // Milliseconds of the monotonic clock, for deadlines and intervals: a change of the wall clock
    // neither stretches nor cuts them.
    static int64_t steadyMs();

protected:
    virtual void run() = 0;

private:
    friend class RDThreadPrivate;
    RDThreadPrivate* m_private;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_bodyReturned{false};  // set by the thread as the body returns
    std::mutex m_sleepMutex;
    std::condition_variable m_sleepCondition;
    bool m_woken = false;
};

// Non-recursive mutex of a shared list or queue. A plain pthread mutex underneath, so that race
// detectors see every hand-over between threads.
class RDThreadLocker {
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool tryLock() { return m_mutex.try_lock(); }

private:
    std::mutex m_mutex;
};

// Holds an RDThreadLocker for the current scope.
class RDLockGuard {
public:
    explicit RDLockGuard(RDThreadLocker& locker) : m_locker(locker) { m_locker.lock(); }
    ~RDLockGuard() { m_locker.unlock(); }
    RDLockGuard(const RDLockGuard&) = delete;
    RDLockGuard& operator=(const RDLockGuard&) = delete;

private:
    RDThreadLocker& m_locker;
};
