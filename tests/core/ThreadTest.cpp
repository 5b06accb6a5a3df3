#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>

#include "RDThread.h"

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

}  // namespace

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
