// The recursive account-list and call-list lock: re-entry on its holder's thread, exclusion of every
// other thread, and a timed tryLock. No network.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "sip/SipRecursiveLocker.h"

TEST(SipRecursiveLocker, HolderReentersAndOthersWaitUntilTheLastUnlock) {
    SipRecursiveLocker locker;
    locker.lock();
    ASSERT_TRUE(locker.tryLock(0));  // re-entry on the holding thread
    locker.lock();

    std::atomic<int> taken{-1};  // what the other thread's tryLock(0) returned
    // Tries the lock from another thread and gives it back at once when it was free.
    const auto tryFromAnotherThread = [&] {
        std::thread([&] {
            const bool got = locker.tryLock(0);
            if (got) {
                locker.unlock();
            }
            taken = got ? 1 : 0;
        }).join();
    };
    tryFromAnotherThread();
    EXPECT_EQ(taken, 0) << "another thread took a lock held three times";

    locker.unlock();
    locker.unlock();
    std::thread([&] { taken = locker.tryLock(0) ? 1 : 0; }).join();
    EXPECT_EQ(taken, 0) << "one unlock of three released the lock";

    locker.unlock();
    tryFromAnotherThread();
    EXPECT_EQ(taken, 1) << "the lock stayed held after its last unlock";
}

TEST(SipRecursiveLocker, TryLockWaitsForTheHolderToRelease) {
    SipRecursiveLocker locker;
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        SipLockGuard guard(locker);
        holding = true;
        while (!release) {
            std::this_thread::yield();
        }
    });
    while (!holding) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(locker.tryLock(0));
    release = true;
    // Long enough never to expire here: the holder lets go as soon as it sees the flag.
    EXPECT_TRUE(locker.tryLock(600000));
    locker.unlock();
    holder.join();
}

TEST(SipRecursiveLocker, OrdersPlainDataHandedBetweenThreads) {
    // Unsynchronised fields written under the lock by one thread and read under it by another: the
    // ThreadSanitizer stage fails this test when the lock's hand-over is out of its sight.
    SipRecursiveLocker locker;
    std::string message;
    int round = 0;
    std::thread writer([&] {
        for (int i = 1; i <= 200; ++i) {
            SipLockGuard guard(locker);
            message = "round " + std::to_string(i);
            round = i;
        }
    });
    int seen = 0;
    while (seen < 200) {
        SipLockGuard guard(locker);
        if (round > 0) {
            EXPECT_EQ(message, "round " + std::to_string(round));
        }
        seen = round;
    }
    writer.join();
    EXPECT_EQ(message, "round 200");
}
