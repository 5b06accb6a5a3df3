#include "UI/device/RtpSettingWriteDialog.h"

#include "device/DeviceActions.h"

OvaroRtpSettingWriteDialog::OvaroRtpSettingWriteDialog(QWidget* parent, DeviceClient* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroRtpSettingWriteDialog::~OvaroRtpSettingWriteDialog() {
    stopWorker();  // apply() belongs to this class
}

void OvaroRtpSettingWriteDialog::setEntries(const QList<DeviceRecord*>& devices,
                                            const QList<RtpSettings>& entries) {
    setDevices(devices);
    m_entries = entries;
}

int OvaroRtpSettingWriteDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return DeviceActions::writeRtp(sdk, copy, m_entries);
}
