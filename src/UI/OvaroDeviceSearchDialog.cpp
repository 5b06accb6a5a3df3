#include "OvaroDeviceSearchDialog.h"

#include <algorithm>

#include "DeviceRecord.h"
#include "OvaroSDK.h"

namespace {

bool isSupportedType(const DeviceRecord* record) {
    return record->type.compare(QLatin1String("KB40"), Qt::CaseInsensitive) == 0 ||
           record->type.compare(QLatin1String("NPRT60"), Qt::CaseInsensitive) == 0;
}

}  // namespace

OvaroDeviceSearchDialog::OvaroDeviceSearchDialog(QWidget* parent, OvaroSDK* sdk)
    : RDProgressDialog(parent), m_sdk(sdk), m_canceller(sdk) {
    resize(300, 100);
    retranslate();
}

OvaroDeviceSearchDialog::~OvaroDeviceSearchDialog() {
    stopWorker();  // run() and the stop hook belong to this class
    releaseDevices();
}

void OvaroDeviceSearchDialog::retranslate() {
    setWindowTitle(translate("Quorva Audio Manager"));
    setMessage(translate("Searching for devices"));
}

QList<DeviceRecord*> OvaroDeviceSearchDialog::keepSupported(const QList<DeviceRecord*>& found) {
    QList<DeviceRecord*> kept;
    for (DeviceRecord* record : found) {
        const bool known = std::any_of(kept.cbegin(), kept.cend(), [record](const DeviceRecord* other) {
            return other->mac == record->mac;
        });
        if (isSupportedType(record) && !known) {
            kept.append(record);
        } else {
            record->release();
        }
    }
    if (kept.size() > 1) {
        std::stable_sort(kept.begin(), kept.end(), DeviceRecord::lessByMac);
    }
    return kept;
}

void OvaroDeviceSearchDialog::run() {
    OvaroSdkCanceller::Running running(m_canceller);
    releaseDevices();
    QList<DeviceRecord*> found;
    if (m_sdk && !isWorkerStopped()) {
        m_sdk->search(found, kSearchMs);
    }
    m_devices = keepSupported(found);
    if (!isWorkerStopped()) {  // a stopped search is being rejected: it shows nothing
        emit _close();
    }
}

void OvaroDeviceSearchDialog::stopHook() {
    m_canceller.cancelUntilIdle();
}

void OvaroDeviceSearchDialog::releaseDevices() {
    for (DeviceRecord* record : m_devices) {
        record->release();
    }
    m_devices.clear();
}
