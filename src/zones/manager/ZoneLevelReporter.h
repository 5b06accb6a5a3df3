#pragma once
// Hands the running zones' levels to one observer about ten times a second, on a thread that runs
// only while there is an observer: the send threads never call out, and the observer gets one batch
// per period (and one empty batch after the last zone stopped).
// Threads: setObserver from any thread except from inside the observer's callback; report on the
// level thread.

#include <QList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "zones/ZoneLevels.h"

class ZoneLevelObserver;
class ZoneLevelThread;
class ZoneManager;

class ZoneLevelReporter {
public:
    // collect: the levels of every running zone (any thread).
    using Collect = std::function<QList<ZoneLevels>()>;

    ZoneLevelReporter(ZoneManager* manager, Collect collect);
    ~ZoneLevelReporter();  // ends the level thread
    ZoneLevelReporter(const ZoneLevelReporter&) = delete;
    ZoneLevelReporter& operator=(const ZoneLevelReporter&) = delete;

    // Starts the level thread for a new observer, or ends it for null; once it returns, an old
    // observer is not being called and will not be called again.
    void setObserver(ZoneLevelObserver* observer);
    // Level thread: one report to the observer.
    void report();

private:
    ZoneManager* m_manager;
    Collect m_collect;
    std::mutex m_mutex;  // guards the observer and the thread; never held by the level thread
    std::atomic<ZoneLevelObserver*> m_observer{nullptr};
    std::unique_ptr<ZoneLevelThread> m_thread;
    bool m_reported = false;  // level thread only: the last report had zones
};
