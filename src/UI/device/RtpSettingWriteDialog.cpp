#include "UI/device/RtpSettingWriteDialog.h"

#include "device/DeviceActions.h"

RtpSettingWriteDialog::RtpSettingWriteDialog(QWidget* parent, DeviceClient* sdk)
    : DeviceSettingDialog(parent, sdk) {}

RtpSettingWriteDialog::~RtpSettingWriteDialog() {
    stopWorker();  // apply() belongs to this class
}

void RtpSettingWriteDialog::setEntries(const QList<DeviceRecord*>& devices,
                                       const QList<RtpSettings>& entries) {
    setDevices(devices);
    m_entries = entries;
}

int RtpSettingWriteDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return DeviceActions::writeRtp(sdk, copy, m_entries);
}
