#include "service/ZoneStoreWatcher.h"

#include <QFileInfo>
#include <algorithm>

#include "core/RDLog.h"
#include "zones/manager/ZoneManager.h"
#include "zones/siptrunk/SipTrunk.h"
#include "zones/store/ZoneStore.h"

ZoneStoreWatcher::ZoneStoreWatcher(ZoneManager* manager, ZoneStore* database, QObject* parent)
    : QObject(parent), m_manager(manager), m_database(database) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    m_retry.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, [this] { reload(); });
    connect(&m_retry, &QTimer::timeout, this, [this] { reload(); });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_settle, qOverload<>(&QTimer::start));
    // A file renamed over the database shows in its folder; the manager then opens the new file.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, qOverload<>(&QTimer::start));
    watchDatabase();
}

void ZoneStoreWatcher::watchDatabase() {
    if (!m_database) {
        return;
    }
    const QString path = m_database->path();
    // A replaced file is no longer watched under its name: watch the one there now.
    if (!m_watcher.files().contains(path) && QFileInfo::exists(path)) {
        m_watcher.addPath(path);
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!m_watcher.directories().contains(folder)) {
        m_watcher.addPath(folder);
    }
}

bool ZoneStoreWatcher::reload() {
    m_settle.stop();
    m_retry.stop();
    bool ok = false;
    const int count = static_cast<int>(m_manager->loadZones(&ok).size());
    zonesRead(ok, count);
    return ok;
}

void ZoneStoreWatcher::zonesRead(bool ok, int count) {
    watchDatabase();
    if (ok) {
        RDLOG("zones read again: %d\n", count);
        m_nextRetryMs = kFirstRetryMs;
        m_retry.stop();
        // New SIP trunk accounts register, changed ones register again, unused ones are dropped.
        if (SipTrunk* sip = SipTrunk::instance(); sip && sip->isStarted()) {
            sip->postSync();
        }
        m_manager->notifyChanged();
    } else {
        RDLOG("zones read again: the zone database could not be read, %d zones kept; next try in %d s\n",
              count, m_nextRetryMs / 1000);
        m_retry.start(m_nextRetryMs);
        m_nextRetryMs = std::min(2 * m_nextRetryMs, kLongestRetryMs);
    }
    emit reloaded(count, ok);
}

int ZoneStoreWatcher::retryInMs() const {
    return m_retry.isActive() ? m_retry.remainingTime() : 0;
}
