#pragma once
// One running program per user: a lock file named after the application in the runtime folder.
// Main thread.

#include <QString>
#include <memory>

class QLockFile;

class RDSingleInstance {
public:
    explicit RDSingleInstance(const QString& name = QStringLiteral("Quorva Audio Manager"));
    ~RDSingleInstance();  // releases the lock

    // True when this process now holds the lock; false when another live process holds it.
    bool tryAcquire();
    QString lockFilePath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
