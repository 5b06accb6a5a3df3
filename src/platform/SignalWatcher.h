#pragma once
// Turns SIGINT and SIGTERM into a Qt signal on the main thread, so that the program shuts down in
// its normal order (zones stopped, log closed) when a session manager or service manager ends it.

#include <QObject>

class QSocketNotifier;

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void onReadable();
    QSocketNotifier* m_notifier = nullptr;
};
