#pragma once
// Uploads one firmware file to each device over its web interface (login with the account stored in the
// record, then the upload), keeping what happened to every device for the summary at the end. Closing
// the dialog aborts the request in progress; the devices not reached count as not attempted.
// GUI thread, except run()/apply() (worker thread); results() after the dialog ended.

#include <QList>
#include <QMutex>

#include "UI/device/DeviceSettingDialog.h"
#include "device/FirmwareUpgrade.h"

class FirmwareUploadClient;

class VersionSettingDialog : public DeviceSettingDialog {
    Q_OBJECT
public:
    VersionSettingDialog(QWidget* parent, DeviceClient* client);
    ~VersionSettingDialog() override;

    void setUpgrade(const QList<DeviceRecord*>& devices, const QString& filePath);
    // One result per device, in list order.
    QList<FirmwareResult> results() const;
    // Stalls longer than this fail the device (the default suits slow devices; tests shorten it).
    void setInactivityTimeout(int ms) { m_inactivityMs = ms; }

protected:
    void run() override;
    int apply(DeviceClient& client, DeviceRecord* copy, int index) override;
    void stopHook() override;

private:
    QString m_filePath;
    int m_inactivityMs;
    mutable QMutex m_mutex;  // guards m_http and m_results
    FirmwareUploadClient* m_http = nullptr;
    QList<FirmwareResult> m_results;
};
