#include "UI/device/SipSettingReadDialog.h"

#include "device/DeviceActions.h"

OvaroSipSettingReadDialog::OvaroSipSettingReadDialog(QWidget* parent, DeviceClient* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroSipSettingReadDialog::~OvaroSipSettingReadDialog() {
    stopWorker();  // apply() belongs to this class
}

int OvaroSipSettingReadDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return DeviceActions::readSip(sdk, copy, m_sip0, m_sip1);
}
