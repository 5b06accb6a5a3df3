#include "UI/device/OvaroRtpSettingWriteDialog.h"

#include "device/DeviceActions.h"

OvaroRtpSettingWriteDialog::OvaroRtpSettingWriteDialog(QWidget* parent, OvaroSDK* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroRtpSettingWriteDialog::~OvaroRtpSettingWriteDialog() {
    stopWorker();  // apply() belongs to this class
}

void OvaroRtpSettingWriteDialog::setEntries(const QList<DeviceRecord*>& devices,
                                            const QList<RtpSettings>& entries) {
    setDevices(devices);
    m_entries = entries;
}

int OvaroRtpSettingWriteDialog::apply(OvaroSDK& sdk, DeviceRecord* copy, int) {
    return OvaroDeviceActions::writeRtp(sdk, copy, m_entries);
}
