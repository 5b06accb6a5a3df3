#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <string>

#include "core/RDThread.h"

namespace {

// Counts its passes and sleeps between them until stopped.
class CountingThread : public RDThread {
public:
    std::atomic<int> passes{0};
    std::atomic<bool> finished{false};

protected:
    void run() override {
        finished = false;
        while (!isStopped()) {
            ++passes;
            sleepUnlessStopped(5);
        }
        finished = true;
    }
};

// Sleeps once for a long time and records how long it actually slept and why it woke.
class LongSleepThread : public RDThread {
public:
    explicit LongSleepThread(int ms) : m_ms(ms) {}
    std::atomic<qint64> sleptMs{-1};
    std::atomic<bool> stoppedResult{false};

protected:
    void run() override {
        QElapsedTimer timer;
        timer.start();
        stoppedResult = sleepUnlessStopped(m_ms);
        sleptMs = timer.elapsed();
    }

private:
    int m_ms;
};

// Writes plain (unsynchronised) fields as the last thing its body does; the owner reads them and
// destroys the object after the thread has ended. The end of the thread must order those writes
// before the owner's reads: the ThreadSanitizer stage fails this test if it does not.
class LastWordsThread : public RDThread {
public:
    ~LastWordsThread() override {
        stop();
        wait();
    }
    int word = 0;
    std::string text;

protected:
    void run() override {
        text = "written by the thread";
        word = 42;
    }
};

}  // namespace

TEST(RDThread, WhatTheBodyWroteIsVisibleAfterItEnds) {
    // Two ways an owner learns that the body has returned: wait(), or isRunning() turning false
    // (after which the thread has already gone and wait() returns without blocking).
    for (const bool pollIsRunning : {false, true}) {
        SCOPED_TRACE(pollIsRunning ? "isRunning() polled" : "wait()");
        auto* thread = new LastWordsThread;
        thread->start();
        if (pollIsRunning) {
            while (thread->isRunning()) {
                RDThread::msleep(1);
            }
        } else {
            thread->wait();
        }
        EXPECT_EQ(thread->word, 42);
        EXPECT_EQ(thread->text, "written by the thread");
        delete thread;  // the derived destructor runs after the body used the object
    }
}

TEST(RDThread, StopEndsTheBodyAndWaitJoins) {
    CountingThread thread;
    thread.start();
    while (thread.passes < 3) {
        RDThread::msleep(1);
    }
    thread.stop();
    thread.wait();
    EXPECT_TRUE(thread.finished);
    EXPECT_FALSE(thread.isRunning());
}

TEST(RDThread, StopBeforeStartDoesNotAffectTheNextRun) {
    CountingThread thread;
    thread.stop();
    thread.start();
    while (thread.passes < 3) {
        RDThread::msleep(1);
    }
    EXPECT_FALSE(thread.isStopped());
    thread.stop();
    thread.wait();
}

TEST(RDThread, StoppedThreadCanBeStartedAgain) {
    CountingThread thread;
    for (int round = 0; round < 2; ++round) {
        const int before = thread.passes;
        thread.start();
        while (thread.passes < before + 2) {
            RDThread::msleep(1);
        }
        thread.stop();
        thread.wait();
        EXPECT_TRUE(thread.finished);
    }
}

TEST(RDThread, SleepUnlessStoppedWakesOnStopLongBeforeItsTime) {
    LongSleepThread thread(20000);
    thread.start();
    RDThread::msleep(50);
    thread.stop();
    thread.wait();
    EXPECT_TRUE(thread.stoppedResult);
    // The sleep was 20 s; it ended right after the stop request.
    EXPECT_LT(thread.sleptMs.load(), 5000);
}

TEST(RDThread, SleepUnlessStoppedRunsItsTimeWithoutStop) {
    LongSleepThread thread(60);
    thread.start();
    thread.wait();
    EXPECT_FALSE(thread.stoppedResult);
    EXPECT_GE(thread.sleptMs.load(), 59);
}

TEST(RDThread, WakeEndsASleepWithoutStopping) {
    LongSleepThread thread(20000);
    thread.start();
    RDThread::msleep(50);
    thread.wake();
    thread.wait();
    EXPECT_FALSE(thread.stoppedResult);
    EXPECT_LT(thread.sleptMs.load(), 5000);
}

TEST(RDThread, NowIsSecondsSinceEpochWithMilliseconds) {
    const double now = RDThread::now();
    const qint64 ms = RDThread::nowMs();
    EXPECT_NEAR(now, ms / 1000.0, 1.0);
    EXPECT_GT(now, 1.7e9);
}

TEST(RDThreadLocker, GuardsASharedCounter) {
    RDThreadLocker locker;
    long counter = 0;
    class Adder : public RDThread {
    public:
        Adder(RDThreadLocker& l, long& c) : m_l(l), m_c(c) {}

    protected:
        void run() override {
            for (int i = 0; i < 100000; ++i) {
                RDLockGuard guard(m_l);
                ++m_c;
            }
        }

    private:
        RDThreadLocker& m_l;
        long& m_c;
    };
    Adder a(locker, counter), b(locker, counter);
    a.start();
    b.start();
    a.wait();
    b.wait();
    EXPECT_EQ(counter, 200000);
}
