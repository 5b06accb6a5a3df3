#pragma once
// Base of the dialogs that apply settings: its worker walks the device list, calls one device operation
// per device and stops early when the dialog is closed (which also cancels the operation in progress).
// The worker changes private copies of the records; the GUI thread copies a device's copy back into its
// record only once the device confirmed, so the table never reads a record while it is being written.
// GUI thread, except apply() (worker thread).

#include <QList>
#include <QMutex>

#include "UI/device/DeviceClientCanceller.h"
#include "UI/kit/ProgressDialog.h"
#include "core/RDLocalize.h"

class DeviceRecord;
class DeviceClient;

class DeviceSettingDialog : public ProgressDialog, public RDLocalize {
    Q_OBJECT
public:
    DeviceSettingDialog(QWidget* parent, DeviceClient* client);
    ~DeviceSettingDialog() override;

    // The devices to work on, in order; retained while the dialog lives.
    void setDevices(const QList<DeviceRecord*>& devices);
    const QList<DeviceRecord*>& devices() const { return m_devices; }
    // True when there is no worker or it was asked to stop (any thread).
    bool isCancelled() const { return isWorkerStopped(); }
    // Devices that confirmed so far, and whose records were updated (GUI thread).
    int confirmedCount() const { return m_confirmed; }

    void done(int result) override;
    void retranslate() override;

signals:
    void _deviceConfirmed();

protected:
    // The operation for device number index on its working copy; 0 when the device confirmed.
    virtual int apply(DeviceClient& client, DeviceRecord* copy, int index) = 0;
    void run() override;
    void stopHook() override;

private slots:
    void copyBackConfirmed();

private:
    DeviceClient* m_client;
    DeviceClientCanceller m_canceller;
    QList<DeviceRecord*> m_devices;
    QList<DeviceRecord*> m_copies;
    QMutex m_pendingMutex;
    QList<int> m_pending;  // confirmed by the worker, not yet copied back
    int m_confirmed = 0;
    QString m_progressText;  // translated on the GUI thread for the worker
};
