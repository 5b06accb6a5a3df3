#pragma once
// An exclusive lock on a file that lasts as long as this object holds it and ends with the process
// that holds it (a crash or kill leaves no stale lock). The file keeps the holder's process id as text.
// Threads: one object belongs to one thread at a time; different objects may lock the same file.

#include <QString>

class FileLock {
public:
    explicit FileLock(const QString& path);
    ~FileLock();  // releases
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // True when this object holds the lock now (also when it held it already); never waits.
    bool tryLock();
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // Process id written by the current holder, or 0 when unknown.
    qint64 holderPid() const;
    // Why the last tryLock failed for another reason than a holder (e.g. the folder is missing).
    QString error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
};
