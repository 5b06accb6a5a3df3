#include "UI/device/SipSettingReadDialog.h"

#include "device/DeviceActions.h"

SipSettingReadDialog::SipSettingReadDialog(QWidget* parent, DeviceClient* sdk)
    : DeviceSettingDialog(parent, sdk) {}

SipSettingReadDialog::~SipSettingReadDialog() {
    stopWorker();  // apply() belongs to this class
}

int SipSettingReadDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return DeviceActions::readSip(sdk, copy, m_sip0, m_sip1);
}
