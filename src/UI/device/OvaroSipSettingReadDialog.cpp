#include "UI/device/OvaroSipSettingReadDialog.h"

#include "device/DeviceActions.h"

OvaroSipSettingReadDialog::OvaroSipSettingReadDialog(QWidget* parent, OvaroSDK* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroSipSettingReadDialog::~OvaroSipSettingReadDialog() {
    stopWorker();  // apply() belongs to this class
}

int OvaroSipSettingReadDialog::apply(OvaroSDK& sdk, DeviceRecord* copy, int) {
    return OvaroDeviceActions::readSip(sdk, copy, m_sip0, m_sip1);
}
