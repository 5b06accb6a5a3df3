#pragma once
// Supervisor of a QPcap: opens the capture, reopens it after send failures, closes it when stopped.
// Started and stopped by QPcap::open/close on the owner's thread.

#include "core/RDThread.h"

class QPcap;

class QPcapThread : public RDThread {
public:
    static constexpr int kCycleMs = 100;
    explicit QPcapThread(QPcap* transport);

protected:
    void run() override;

private:
    QPcap* m_transport;
};
