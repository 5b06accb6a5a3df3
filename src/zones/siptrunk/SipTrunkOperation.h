#pragma once
// The SIP trunk's queued operations: call starts and stops reported by the SIP event thread, and the
// reload of every SIP zone's registration, carried out on the trunk's operation thread so that the
// stack never waits for a zone to start or stop.
// Threads: a plain value; the queue is RDOperationThread's.

#include <QString>
#include <functional>

#include "core/RDOperationThread.h"

struct SipTrunkOperation {
    enum Type { CallStarted = 1, CallStopped = 2, Reload = 3, Task = 4 };
    int type = Reload;
    int value = -1;              // the zone id of a call operation
    QString caller;              // CallStarted: who calls, safe for the log
    std::function<void()> task;  // Task: work that may wait for DNS, kept off the caller's thread
};

using SipTrunkOperationThread = RDOperationThread<SipTrunkOperation>;
