#include "OvaroRtpSettingReadDialog.h"

#include "OvaroDeviceActions.h"

OvaroRtpSettingReadDialog::OvaroRtpSettingReadDialog(QWidget* parent, OvaroSDK* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroRtpSettingReadDialog::~OvaroRtpSettingReadDialog() {
    stopWorker();  // apply() belongs to this class
}

void OvaroRtpSettingReadDialog::setDevice(DeviceRecord* device) {
    setDevices(device ? QList<DeviceRecord*>{device} : QList<DeviceRecord*>{});
}

int OvaroRtpSettingReadDialog::apply(OvaroSDK& sdk, DeviceRecord* copy, int) {
    return OvaroDeviceActions::readRtp(sdk, copy, m_entries);
}
