#include "UI/device/OvaroRtpSettingReadDialog.h"

#include "device/DeviceActions.h"

OvaroRtpSettingReadDialog::OvaroRtpSettingReadDialog(QWidget* parent, OvaroSDK* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroRtpSettingReadDialog::~OvaroRtpSettingReadDialog() {
    stopWorker();  // apply() belongs to this class
}

int OvaroRtpSettingReadDialog::apply(OvaroSDK& sdk, DeviceRecord* copy, int) {
    return OvaroDeviceActions::readRtp(sdk, copy, m_entries);
}
