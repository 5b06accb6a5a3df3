#include "UI/device/VolumeSettingDialog.h"

#include "device/DeviceActions.h"

OvaroVolumeSettingDialog::OvaroVolumeSettingDialog(QWidget* parent, DeviceClient* sdk)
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

int OvaroVolumeSettingDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return DeviceActions::setVolume(sdk, copy, m_micVolume, m_outVolume, m_autoMute);
}
