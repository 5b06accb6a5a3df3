#include "zones/manager/ZoneLevelReporter.h"

#include "zones/manager/ZoneLevelThread.h"
#include "zones/manager/ZoneManager.h"

ZoneLevelReporter::ZoneLevelReporter(ZoneManager* manager, Collect collect)
    : m_manager(manager), m_collect(std::move(collect)) {}

ZoneLevelReporter::~ZoneLevelReporter() {
    setObserver(nullptr);
}

void ZoneLevelReporter::setObserver(ZoneLevelObserver* observer) {
    std::unique_ptr<ZoneLevelThread> ending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observer.store(observer);
        if (observer && !m_thread) {
            m_thread = std::make_unique<ZoneLevelThread>([this] { report(); });
            m_thread->start();
        } else if (!observer) {
            ending = std::move(m_thread);
        }
    }
    if (ending) {
        ending->stop();
        ending->wait();  // after this, the old observer is not called again
    }
}

void ZoneLevelReporter::report() {
    ZoneLevelObserver* observer = m_observer.load();
    if (!observer) {
        return;
    }
    const QList<ZoneLevels> levels = m_collect();
    if (levels.isEmpty() && !m_reported) {
        return;  // nothing runs, and the observer already knows
    }
    m_reported = !levels.isEmpty();
    observer->onZoneLevels(m_manager, levels);
}
