#include "UI/device/RtpSettingReadDialog.h"

#include "device/DeviceActions.h"

OvaroRtpSettingReadDialog::OvaroRtpSettingReadDialog(QWidget* parent, DeviceClient* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroRtpSettingReadDialog::~OvaroRtpSettingReadDialog() {
    stopWorker();  // apply() belongs to this class
}

int OvaroRtpSettingReadDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return DeviceActions::readRtp(sdk, copy, m_entries);
}
