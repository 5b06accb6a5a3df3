#pragma once
// The send thread of an RTP stream (a zone's, a call's): calls the owner's tick whenever a packet is
// due, on an absolute schedule from the first packet sent (due = first send + period x sends), so
// that delays do not add up and a stall is caught up with back-to-back ticks. Between ticks it
// sleeps until the next packet is due, or until the time the owner names after a tick that sent
// nothing, or until woken.
// Threads: start/stop/wait on the owner's thread; wakeUp from any thread; tick and nextTick run on
// this thread.

#include <QString>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/RDThread.h"

class RtpPacedSender : public RDThread {
public:
    // nextTick: nothing can be sent until wakeUp is called.
    static constexpr int64_t kUntilWoken = INT64_MAX;

    // Sends the packet that is due; true when one was sent (the schedule then advances by one
    // period). elapsedMs sums the periods of the packets sent before.
    using Tick = std::function<bool(uint32_t elapsedMs)>;
    // After a tick that sent nothing: the steady-clock time (RtpClock::nowUs) at which a tick can
    // next send; kUntilWoken when only wakeUp can change that; -1 when unknown (then the thread also
    // looks again after 100 ms).
    using NextTick = std::function<int64_t()>;

    // periodMs below 1 means 20. Without nextTick, a tick that sent nothing is retried 1 ms later.
    RtpPacedSender(const QString& name, int periodMs, Tick tick, NextTick nextTick = {});
    ~RtpPacedSender() override;  // stops and joins

    void stop() override;
    // Ends the current wait early: new data has arrived (any thread).
    void wakeUp();
    int periodMs() const { return m_periodMs; }

protected:
    void run() override;

private:
    void waitUntil(int64_t deadlineUs);

    const int m_periodMs;
    Tick m_tick;
    NextTick m_nextTick;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_woken = false;
};
