#include "rtp/RtpPacedSender.h"

#include <algorithm>
#include <chrono>

#include "rtp/RtpClock.h"

namespace {

// Longest sleep while waiting for data: a safety net for producers that never wake the sender.
constexpr int64_t kIdleWaitUs = 100000;
// Shortest retry after a tick that sent nothing although the owner said it was due.
constexpr int64_t kMinRetryUs = 200;
// Retry after a tick that sent nothing, for owners that cannot tell when data will come.
constexpr int64_t kDefaultRetryUs = 1000;

}  // namespace

RtpPacedSender::RtpPacedSender(const QString& name, int periodMs, Tick tick, NextTick nextTick)
    : m_periodMs(periodMs >= 1 ? periodMs : 20), m_tick(std::move(tick)), m_nextTick(std::move(nextTick)) {
    setName(name);
}

RtpPacedSender::~RtpPacedSender() {
    stop();
    wait();
}

void RtpPacedSender::stop() {
    RDThread::stop();
    wakeUp();
}

void RtpPacedSender::wakeUp() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_condition.notify_all();
}

void RtpPacedSender::waitUntil(int64_t deadlineUs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto woken = [this] { return m_woken || isStopped(); };
    if (deadlineUs == kUntilWoken) {
        m_condition.wait(lock, woken);
    } else {
        const auto deadline = std::chrono::steady_clock::time_point(std::chrono::microseconds(deadlineUs));
        m_condition.wait_until(lock, deadline, woken);
    }
    m_woken = false;
}

void RtpPacedSender::run() {
    const int64_t periodUs = static_cast<int64_t>(m_periodMs) * 1000;
    int64_t dueUs = 0;
    int64_t startUs = -1;
    int64_t sent = 0;
    uint32_t elapsedMs = 0;
    while (!isStopped()) {
        const int64_t now = RtpClock::nowUs();
        if (now < dueUs) {
            waitUntil(dueUs);
            continue;
        }
        if (m_tick(elapsedMs)) {
            if (startUs < 0) {
                startUs = now;
            }
            ++sent;
            dueUs = startUs + periodUs * sent;
            elapsedMs += static_cast<uint32_t>(m_periodMs);
            continue;
        }
        const int64_t after = RtpClock::nowUs();
        const int64_t next = m_nextTick ? m_nextTick() : after + kDefaultRetryUs;
        if (next == kUntilWoken) {
            waitUntil(next);
        } else {
            waitUntil(next < 0 ? after + kIdleWaitUs : std::max(next, after + kMinRetryUs));
        }
    }
}
