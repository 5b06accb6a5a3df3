// The paced send thread on its own: waits for a wake-up when told to, retries without a hint, and
// counts the elapsed time only over packets sent.

#include <atomic>
#include <mutex>
#include <vector>

#include "TestSupport.h"
#include "rtp/RtpPacedSender.h"

using namespace qamtest;

// A sender told that only a wake-up brings data sleeps (asks once, does not poll), sends promptly
// once woken, and stops from that wait.
TEST(RtpPacedSenderTest, SleepsUntilWokenAndStopsFromThatWait) {
    std::atomic<bool> dataReady{false};
    std::atomic<int> asked{0};
    std::atomic<int> sent{0};
    RtpPacedSender sender(
        QStringLiteral("PacedTest"), 10,
        [&](uint32_t) {
            if (!dataReady.exchange(false)) {
                return false;
            }
            ++sent;
            return true;
        },
        [&]() -> int64_t {
            ++asked;
            return RtpPacedSender::kUntilWoken;
        });
    sender.start();
    ASSERT_TRUE(waitUntil([&] { return asked >= 1; }, 2000));
    RDThread::msleep(100);
    EXPECT_EQ(asked.load(), 1) << "the sender polled instead of waiting for a wake-up";
    EXPECT_EQ(sent.load(), 0);

    dataReady = true;
    sender.wakeUp();
    EXPECT_TRUE(waitUntil([&] { return sent == 1; }, 2000));
    EXPECT_TRUE(waitUntil([&] { return asked >= 2; }, 2000));  // back in the endless wait
    sender.stop();
    sender.wait();
    EXPECT_FALSE(sender.isRunning());
}

// Without a hint a tick that sent nothing is retried soon; elapsedMs advances by one period per
// packet sent and not for the ticks that sent nothing.
TEST(RtpPacedSenderTest, ElapsedCountsOnlyPacketsSent) {
    constexpr int kPeriodMs = 5;
    std::mutex mutex;
    std::vector<std::pair<uint32_t, bool>> calls;  // elapsedMs, sent
    RtpPacedSender sender(QStringLiteral("PacedTest"), kPeriodMs, [&](uint32_t elapsedMs) {
        std::lock_guard<std::mutex> lock(mutex);
        const bool send = calls.size() % 2 == 1;  // every other tick has nothing to send
        calls.emplace_back(elapsedMs, send);
        return send;
    });
    sender.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return calls.size() >= 20;
        },
        5000));
    sender.stop();
    sender.wait();
    uint32_t expected = 0;
    for (const auto& [elapsedMs, sent] : calls) {
        EXPECT_EQ(elapsedMs, expected);
        if (sent) {
            expected += kPeriodMs;
        }
    }
}

// A period below 1 ms means the usual 20 ms.
TEST(RtpPacedSenderTest, PeriodDefaultsTo20Ms) {
    const struct { int given, expected; } cases[] = {{0, 20}, {-3, 20}, {1, 1}, {30, 30}};
    for (const auto& c : cases) {
        RtpPacedSender sender(QStringLiteral("PacedTest"), c.given, [](uint32_t) { return false; });
        EXPECT_EQ(sender.periodMs(), c.expected) << c.given;
    }
}
