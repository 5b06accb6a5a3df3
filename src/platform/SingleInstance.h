#pragma once
// One running program per user: a lock file named after the application in the runtime folder, and
// beside it a local socket through which a second start asks the running program to come to the
// front. Main thread.

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name = QStringLiteral("Quorva Audio Manager"));
    ~SingleInstance() override;  // releases the lock

    // True when this process now holds the lock; false when another live process holds it.
    bool tryAcquire();
    // Gives the lock up (before the program replaces itself with a new start of itself).
    void release();
    // Holder of the lock: accepts requests from later starts (activationRequested). False when the
    // socket cannot be set up; the lock still holds then.
    bool listenForActivation();
    // A later start: asks the holder to show its window. True when the request was delivered.
    bool requestActivation(int timeoutMs = 2000) const;
    QString lockFilePath() const { return m_path; }
    QString socketPath() const { return m_socketPath; }

signals:
    void activationRequested();

private:
    QString m_path;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
