#pragma once
// A dialog that runs blocking work on a worker thread while it is shown modally. run() executes on
// the worker and may reach widgets only through the queued signals; everything else: GUI thread.

#include <QThread>
#include <atomic>

#include "UI/kit/BaseDialog.h"

class WaitDialog;

// The worker: runs its dialog's run() once.
class WaitThread : public QThread {
    Q_OBJECT
public:
    explicit WaitThread(WaitDialog* dialog) : m_dialog(dialog) {}
    void requestStop() { m_stop.store(true); }
    bool isStopRequested() const { return m_stop.load(); }

protected:
    void run() override;

private:
    WaitDialog* m_dialog;
    std::atomic<bool> m_stop{false};
};

class WaitDialog : public BaseDialog {
    Q_OBJECT
public:
    explicit WaitDialog(QWidget* parent = nullptr);
    ~WaitDialog() override;

    // Stops any previous worker and starts a new one running run().
    void startWorker();
    // Sets the worker's stop flag, calls the stop hook and waits for run() to return.
    void stopWorker();
    bool hasWorker() const { return m_worker != nullptr; }
    // True when there is no worker or it was asked to stop (worker thread or GUI thread).
    bool isWorkerStopped() const;

    void reject() override;

signals:
    void _close();

protected:
    friend class WaitThread;
    // The work; emits _close() when done. Runs on the worker thread.
    virtual void run();
    // Called on the GUI thread while the worker is being stopped: break any blocking call of run().
    // A dialog that overrides it calls stopWorker() in its own destructor, while the override exists.
    virtual void stopHook() {}
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onClose();

private:
    WaitThread* m_worker = nullptr;
};
