#pragma once
// Shared pieces of the zone window tests: a zone database in a temporary folder with a zone
// manager on it, records made in a line, and answering the next modal dialog.

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "zones/manager/ZoneManager.h"
#include "zones/store/ZoneStore.h"

namespace zonetest {

// A real SQLite file with the zone table, and a manager (without the scheduler thread unless asked).
class TestZoneStore {
public:
    // databasePath: the zone database to share with another program; empty: one in a temporary folder.
    // schedulerLock: run the scheduler under this lock file; empty: no scheduler.
    explicit TestZoneStore(const QString& databasePath = QString(),
                           const QString& schedulerLock = QString()) {
        static int counter = 0;
        m_database.open(databasePath.isEmpty() ? m_dir.filePath(QStringLiteral("RTP.db")) : databasePath,
                        QStringLiteral("zone-window-test-%1").arg(++counter));
        ZoneManager::Options options;
        options.database = &m_database;
        options.runScheduler = !schedulerLock.isEmpty();
        options.schedulerLockPath = schedulerLock;
        m_manager = std::make_unique<ZoneManager>(options);
    }
    ~TestZoneStore() {
        m_manager->stopAllZones();
        m_manager.reset();
    }
    ZoneManager* manager() const { return m_manager.get(); }
    ZoneStore& database() { return m_database; }
    QString folder() const { return m_dir.path(); }
    // Stores zone and returns its id.
    int add(const ZoneRecord& zone) {
        int id = -1;
        m_manager->addZone(zone, &id);
        return id;
    }
    ZoneRecord stored(int id) {
        for (const ZoneRecord& zone : m_database.loadZones()) {
            if (zone.id == id) {
                return zone;
            }
        }
        return {};
    }

private:
    QTemporaryDir m_dir;
    ZoneStore m_database;
    std::unique_ptr<ZoneManager> m_manager;
};

inline ZoneRecord makeZone(const QString& name, const QString& address, int flags = ZoneRecord::FlagFiles,
                           int sortIndex = 0) {
    ZoneRecord zone;
    zone.name = name;
    zone.address = address;
    zone.codec = 14;
    zone.flags = flags;
    zone.sortIndex = sortIndex;
    return zone;
}

// Runs action on the next modal dialog that opens above the one open now (polled, so it works
// inside nested exec() loops); gives up after timeoutMs.
inline void onNextModal(const std::function<void(QWidget*)>& action, int timeoutMs = 10000) {
    auto* timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    QPointer<QWidget> before = QApplication::activeModalWidget();
    QObject::connect(timer, &QTimer::timeout, [timer, waited, action, timeoutMs, before] {
        *waited += 20;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != before && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
        } else if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

}  // namespace zonetest
