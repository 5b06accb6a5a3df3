#pragma once
// The zone manager's queued operations: starts, stops and notifications carried out on its operation
// thread, so that no broadcaster is started or stopped from inside one of its own callbacks.
// Threads: a plain value; the queue is RDOperationThread's.

#include "core/RDOperationThread.h"

struct ZoneOperation {
    enum Type { Start = 1, Stop = 2, Notify = 3, LiveEnded = 4 };
    int type = Notify;
    int zoneId = -1;
    // Start: the start mode (ZoneStartMode). Stop: the serial of the broadcaster to stop (0: whichever runs).
    // LiveEnded: the token of the live voice whose input ended.
    int argument = 0;
    // Stop: why (ZoneStopReason).
    int reason = 0;
};

using ZoneOperationThread = RDOperationThread<ZoneOperation>;
