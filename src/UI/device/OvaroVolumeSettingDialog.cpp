#include "UI/device/OvaroVolumeSettingDialog.h"

#include "device/DeviceActions.h"

OvaroVolumeSettingDialog::OvaroVolumeSettingDialog(QWidget* parent, OvaroSDK* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroVolumeSettingDialog::~OvaroVolumeSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

void OvaroVolumeSettingDialog::setVolumes(const QList<DeviceRecord*>& devices, int micVolume, int outVolume,
                                          bool autoMute) {
    setDevices(devices);
    m_micVolume = micVolume;
    m_outVolume = outVolume;
    m_autoMute = autoMute;
}

int OvaroVolumeSettingDialog::apply(OvaroSDK& sdk, DeviceRecord* copy, int) {
    return OvaroDeviceActions::setVolume(sdk, copy, m_micVolume, m_outVolume, m_autoMute);
}
