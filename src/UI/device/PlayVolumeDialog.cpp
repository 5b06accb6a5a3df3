#include "UI/device/PlayVolumeDialog.h"

#include "device/DeviceClient.h"

OvaroPlayVolumeDialog::OvaroPlayVolumeDialog(QWidget* parent, DeviceClient* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroPlayVolumeDialog::~OvaroPlayVolumeDialog() {
    stopWorker();  // apply() belongs to this class
}

void OvaroPlayVolumeDialog::setDevice(DeviceRecord* device) {
    setDevices(device ? QList<DeviceRecord*>{device} : QList<DeviceRecord*>{});
}

int OvaroPlayVolumeDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return sdk.playVolume(copy);
}
