/*
 * Uploads one firmware file to each device on a worker thread, sharing a single
 * FirmwareUploadClient across the run and keeping one result slot per device. setUpgrade fills
 * every slot with a not-attempted result. run publishes the client under m_mutex for apply and
 * stopHook, and apply overwrites the slot at its index with the upgrade outcome. stopHook aborts
 * the published client, so a close interrupts the request in progress.
 */
#include "UI/device/VersionSettingDialog.h"

#include "device/DeviceRecord.h"
#include "device/FirmwareUploadClient.h"

VersionSettingDialog::VersionSettingDialog(QWidget* parent, DeviceClient* client)
    : DeviceSettingDialog(parent, client), m_inactivityMs(FirmwareUploadClient::kDefaultInactivityMs) {}

VersionSettingDialog::~VersionSettingDialog() {
    stopWorker();  // run(), apply() and the stop hook belong to this class
}

void VersionSettingDialog::setUpgrade(const QList<DeviceRecord*>& devices, const QString& filePath) {
    setDevices(devices);
    m_filePath = filePath;
    // Slots are prefilled so devices never reached still have an entry, in list order.
    QMutexLocker lock(&m_mutex);
    m_results.clear();
    for (const DeviceRecord* device : devices) {
        m_results.append(FirmwareUpgrade::notAttempted(*device));
    }
}

QList<FirmwareResult> VersionSettingDialog::results() const {
    QMutexLocker lock(&m_mutex);
    return m_results;
}

void VersionSettingDialog::run() {
    // One HTTP client for the whole run, made and destroyed on this worker thread.
    FirmwareUploadClient http;
    http.setInactivityTimeout(m_inactivityMs);
    {
        QMutexLocker lock(&m_mutex);
        m_http = &http;
    }
    if (isCancelled()) {
        http.abort();  // closed before the client existed
    }
    DeviceSettingDialog::run();
    // m_http is cleared before the stack client is destroyed, so stopHook never aborts a dead
    // client.
    QMutexLocker lock(&m_mutex);
    m_http = nullptr;
}

int VersionSettingDialog::apply(DeviceClient&, DeviceRecord* copy, int index) {
    FirmwareUploadClient* http = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        http = m_http;
    }
    // Without a published client, or without a slot for index, the device fails with -1.
    if (!http || index >= m_results.size()) {
        return -1;
    }
    // The upload runs outside the lock, so stopHook can take the lock and abort it meanwhile.
    const FirmwareResult result = FirmwareUpgrade::upgrade(*http, *copy, m_filePath);
    QMutexLocker lock(&m_mutex);
    m_results[index] = result;
    // Only a done result reports 0 (success) to the base dialog.
    return result.isDone() ? 0 : -1;
}

void VersionSettingDialog::stopHook() {
    {
        QMutexLocker lock(&m_mutex);
        if (m_http) {
            m_http->abort();
        }
    }
    DeviceSettingDialog::stopHook();
}
