#include "RDSingleInstance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

RDSingleInstance::RDSingleInstance(const QString& name) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    QDir().mkpath(folder);
    m_path = QDir(folder).filePath(name + QStringLiteral(".lock"));
    m_lock = std::make_unique<QLockFile>(m_path);
    m_lock->setStaleLockTime(0);  // only a dead owner makes the lock stale
}

RDSingleInstance::~RDSingleInstance() = default;

bool RDSingleInstance::tryAcquire() {
    return m_lock->tryLock(0);
}
