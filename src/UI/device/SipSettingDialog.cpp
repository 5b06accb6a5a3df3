#include "UI/device/SipSettingDialog.h"

#include "device/DeviceActions.h"

OvaroSipSettingDialog::OvaroSipSettingDialog(QWidget* parent, DeviceClient* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroSipSettingDialog::~OvaroSipSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

void OvaroSipSettingDialog::setAccounts(const QList<DeviceRecord*>& devices, const SipSettings& sip0,
                                        const SipSettings& sip1) {
    setDevices(devices);
    m_sip0 = sip0;
    m_sip1 = sip1;
}

int OvaroSipSettingDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return DeviceActions::writeSip(sdk, copy, m_sip0, m_sip1);
}
