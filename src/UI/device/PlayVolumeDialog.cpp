#include "UI/device/PlayVolumeDialog.h"

#include "device/DeviceClient.h"

PlayVolumeDialog::PlayVolumeDialog(QWidget* parent, DeviceClient* sdk) : DeviceSettingDialog(parent, sdk) {}

PlayVolumeDialog::~PlayVolumeDialog() {
    stopWorker();  // apply() belongs to this class
}

void PlayVolumeDialog::setDevice(DeviceRecord* device) {
    setDevices(device ? QList<DeviceRecord*>{device} : QList<DeviceRecord*>{});
}

int PlayVolumeDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return sdk.playVolume(copy);
}
