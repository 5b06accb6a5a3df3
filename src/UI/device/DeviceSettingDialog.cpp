/*
 * Applies one subclass operation per device on the worker thread. Each operation works on a
 * private copy of the device's record. Indexes of confirmed devices go into m_pending under
 * m_pendingMutex. The queued _deviceConfirmed signal then makes the GUI thread copy those copies
 * back into the real records. done(), setDevices() and the destructor also drain m_pending, so no
 * confirmed device is lost. setDevices() must come before the worker starts, because run() indexes
 * m_copies.
 */
#include "UI/device/DeviceSettingDialog.h"

#include "device/DeviceClient.h"
#include "device/DeviceRecord.h"

DeviceSettingDialog::DeviceSettingDialog(QWidget* parent, DeviceClient* client)
    : ProgressDialog(parent), m_client(client), m_canceller(client) {
    // Queued, so copyBackConfirmed runs on the dialog's thread even though the worker emits the
    // signal.
    connect(this, &DeviceSettingDialog::_deviceConfirmed, this, &DeviceSettingDialog::copyBackConfirmed,
            Qt::QueuedConnection);
    retranslate();
}

DeviceSettingDialog::~DeviceSettingDialog() {
    stopWorker();  // run() and the stop hook belong to this class
    // The worker is stopped first, so nothing is added to m_pending while the last confirmed
    // copies go back.
    copyBackConfirmed();
    for (DeviceRecord* record : m_copies) {
        record->release();
    }
    for (DeviceRecord* record : m_devices) {
        record->release();
    }
}

void DeviceSettingDialog::setDevices(const QList<DeviceRecord*>& devices) {
    // The worker indexes m_copies, so it must stop before the lists change. Pending indexes are
    // copied back against the old lists before those are released.
    stopWorker();
    copyBackConfirmed();
    for (DeviceRecord* record : m_copies) {
        record->release();
    }
    for (DeviceRecord* record : m_devices) {
        record->release();
    }
    m_copies.clear();
    m_devices = devices;
    // Each device is retained and gets a fresh copy at the same index. The copies are released
    // like the devices.
    for (DeviceRecord* record : m_devices) {
        record->retain();
        auto* copy = new DeviceRecord;
        copy->copyAttributesFrom(*record);
        m_copies.append(copy);
    }
}

void DeviceSettingDialog::retranslate() {
    setWindowTitle(translate("Quorva Audio Manager"));
    // Formed on the GUI thread; run() only fills in the numbers, e.g. 3 devices give "Device 1 of
    // 3" up to "Device 3 of 3".
    m_progressText = translate("Device %1 of %2");
}

void DeviceSettingDialog::run() {
    DeviceClientCanceller::Running running(m_canceller);
    const int count = static_cast<int>(m_copies.size());
    for (int i = 0; i < count; ++i) {
        if (isCancelled()) {
            return;  // closed: the dialog is being rejected
        }
        emit _setMessage(m_progressText.arg(i + 1).arg(count));
        // Without a device client nothing can confirm; a failure leaves the record as it is.
        if (m_client && apply(*m_client, m_copies.at(i), i) == 0) {
            // The index is appended under the lock; copyBackConfirmed takes the list under the
            // same lock.
            QMutexLocker lock(&m_pendingMutex);
            m_pending.append(i);
            emit _deviceConfirmed();
        }
    }
    // A cancelled run emits no _close, so the closing path decides the result.
    if (!isCancelled()) {
        emit _close();
    }
}

void DeviceSettingDialog::stopHook() {
    m_canceller.cancelUntilIdle();
}

void DeviceSettingDialog::copyBackConfirmed() {
    QList<int> confirmed;
    {
        QMutexLocker lock(&m_pendingMutex);
        // The swap empties m_pending under the lock and copies back without holding it. Each index
        // is copied once even when several signals arrive.
        confirmed.swap(m_pending);
    }
    for (int index : confirmed) {
        m_devices.at(index)->copyAttributesFrom(*m_copies.at(index));
        // Counted only here, on the GUI thread, so confirmedCount() reflects records that really
        // were updated.
        ++m_confirmed;
    }
}

void DeviceSettingDialog::done(int result) {
    // A queued confirmation may not have been delivered yet when the dialog closes.
    copyBackConfirmed();  // devices done before a close keep their new values
    ProgressDialog::done(result);
}
