#include "OvaroSipSettingReadDialog.h"

#include "OvaroDeviceActions.h"

OvaroSipSettingReadDialog::OvaroSipSettingReadDialog(QWidget* parent, OvaroSDK* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroSipSettingReadDialog::~OvaroSipSettingReadDialog() {
    stopWorker();  // apply() belongs to this class
}

void OvaroSipSettingReadDialog::setDevice(DeviceRecord* device) {
    setDevices(device ? QList<DeviceRecord*>{device} : QList<DeviceRecord*>{});
}

int OvaroSipSettingReadDialog::apply(OvaroSDK& sdk, DeviceRecord* copy, int) {
    return OvaroDeviceActions::readSip(sdk, copy, m_sip0, m_sip1);
}
