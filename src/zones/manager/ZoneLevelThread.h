#pragma once
// The level reporter's thread: one report (ZoneLevelReporter::report) about ten times a second.
// Threads: start/stop/wait on the reporter's callers; the report runs on this thread.

#include <functional>

#include "core/RDThread.h"

class ZoneLevelThread : public RDThread {
public:
    static constexpr int kPeriodMs = 100;

    explicit ZoneLevelThread(std::function<void()> report);
    ~ZoneLevelThread() override;

protected:
    void run() override;

private:
    std::function<void()> m_report;
};
