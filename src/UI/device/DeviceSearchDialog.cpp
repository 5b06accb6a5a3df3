/*
 * Searches for devices on the worker thread and keeps the supported records for the GUI, which
 * reads them through devices() once the dialog has closed. run() releases the previous run's
 * records, asks the client to search, filters the result through keepSupported and closes the
 * dialog only when it was not stopped. The Running guard marks the canceller busy for the whole
 * run, so stopHook can cancel the client call in progress.
 */
#include "UI/device/DeviceSearchDialog.h"

#include "device/DeviceActions.h"
#include "device/DeviceClient.h"
#include "device/DeviceRecord.h"

DeviceSearchDialog::DeviceSearchDialog(QWidget* parent, DeviceClient* client)
    : ProgressDialog(parent), m_client(client), m_canceller(client) {
    resize(300, 100);
    retranslate();
}

DeviceSearchDialog::~DeviceSearchDialog() {
    stopWorker();  // run() and the stop hook belong to this class
    releaseDevices();
}

void DeviceSearchDialog::retranslate() {
    setWindowTitle(translate("Quorva Audio Manager"));
    setMessage(translate("Searching for devices"));
}

QList<DeviceRecord*> DeviceSearchDialog::keepSupported(const QList<DeviceRecord*>& found) {
    const QList<DeviceRecord*> kept = DeviceActions::listedDevices(found);
    QList<DeviceRecord*> unreleased = kept;
    for (DeviceRecord* record : found) {
        // removeOne takes out one entry per kept record, so a record found twice but kept once is
        // released at its second entry. Example: found [A, A2, B] with kept [A, B] releases only
        // A2.
        if (!unreleased.removeOne(record)) {
            record->release();
        }
    }
    return kept;
}

void DeviceSearchDialog::run() {
    // The guard lives until run() returns, so a stop during the search or the filtering reaches
    // the canceller.
    DeviceClientCanceller::Running running(m_canceller);
    releaseDevices();
    QList<DeviceRecord*> found;
    // A stop before the search leaves found empty and sends nothing to the device client.
    if (m_client && !isWorkerStopped()) {
        m_client->search(found, kSearchMs);
    }
    // Stored even when stopped, so the destructor or the next run releases what was kept.
    m_devices = keepSupported(found);
    if (!isWorkerStopped()) {  // a stopped search is being rejected: it shows nothing
        emit _close();
    }
}

void DeviceSearchDialog::stopHook() {
    m_canceller.cancelUntilIdle();
}

void DeviceSearchDialog::releaseDevices() {
    for (DeviceRecord* record : m_devices) {
        record->release();
    }
    m_devices.clear();
}
