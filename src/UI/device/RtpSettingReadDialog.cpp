#include "UI/device/RtpSettingReadDialog.h"

#include "device/DeviceActions.h"

RtpSettingReadDialog::RtpSettingReadDialog(QWidget* parent, DeviceClient* sdk)
    : DeviceSettingDialog(parent, sdk) {}

RtpSettingReadDialog::~RtpSettingReadDialog() {
    stopWorker();  // apply() belongs to this class
}

int RtpSettingReadDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return DeviceActions::readRtp(sdk, copy, m_entries);
}
