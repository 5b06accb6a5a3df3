/*
 * Holds one microphone volume, one output volume and one auto-mute choice, and applies the same
 * values to every device of the run through DeviceActions::setVolume.
 */
#include "UI/device/VolumeSettingDialog.h"

#include "device/DeviceActions.h"

VolumeSettingDialog::VolumeSettingDialog(QWidget* parent, DeviceClient* client)
    : DeviceSettingDialog(parent, client) {}

VolumeSettingDialog::~VolumeSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

void VolumeSettingDialog::setVolumes(const QList<DeviceRecord*>& devices, int micVolume, int outVolume,
                                     bool autoMute) {
    setDevices(devices);
    m_micVolume = micVolume;
    m_outVolume = outVolume;
    m_autoMute = autoMute;
}

// The index is unused, because every device gets identical settings; the result of setVolume goes
// to the base unchanged.
int VolumeSettingDialog::apply(DeviceClient& client, DeviceRecord* copy, int) {
    return DeviceActions::setVolume(client, copy, m_micVolume, m_outVolume, m_autoMute);
}
