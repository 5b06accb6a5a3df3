#pragma once
// Keeps the zone manager on the zone database file: reads the zones again when the file changes or
// another file is renamed over it (edits of "quorvactl zone", of the window, a restore), and tries a
// read that failed (the file locked by another program, or half copied, also at start-up when it
// could not be opened at all) again a few seconds later, then less often while it keeps failing. After each good read the SIP trunk is matched to the
// zones and the zone manager's observer hears of the change.
// Main thread (it needs the Qt event loop).

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

class ZoneManager;
class ZoneStore;

class ZoneStoreWatcher : public QObject {
    Q_OBJECT
public:
    // A burst of writes gives one read, this long after the last.
    static constexpr int kSettleMs = 300;
    // A failed read is tried again after this long, twice as long after each further failure, at
    // most kLongestRetryMs.
    static constexpr int kFirstRetryMs = 3000;
    static constexpr int kLongestRetryMs = 60000;

    // manager and database: not owned, both outlive the watcher.
    ZoneStoreWatcher(ZoneManager* manager, ZoneStore* database, QObject* parent = nullptr);

    // Reads the zones now; false when they could not be read (the read is then tried again later).
    bool reload();
    // The zones were read by someone else (a request on the control socket), ok or not: the same
    // follow-up as after reload().
    void zonesRead(bool ok, int count);
    // The time until the next try of a failed read; 0 when none is pending.
    int retryInMs() const;

signals:
    // After every read: how many zones the manager has now, and whether they could be read.
    void reloaded(int zones, bool ok);

private:
    void watchDatabase();

    ZoneManager* m_manager;
    ZoneStore* m_database;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QTimer m_retry;
    int m_nextRetryMs = kFirstRetryMs;
};
