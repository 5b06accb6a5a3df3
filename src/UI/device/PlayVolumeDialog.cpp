#include "UI/device/PlayVolumeDialog.h"

#include "device/DeviceClient.h"

PlayVolumeDialog::PlayVolumeDialog(QWidget* parent, DeviceClient* client) : DeviceSettingDialog(parent, client) {}

PlayVolumeDialog::~PlayVolumeDialog() {
    stopWorker();  // apply() belongs to this class
}

void PlayVolumeDialog::setDevice(DeviceRecord* device) {
    setDevices(device ? QList<DeviceRecord*>{device} : QList<DeviceRecord*>{});
}

int PlayVolumeDialog::apply(DeviceClient& client, DeviceRecord* copy, int) {
    return client.playVolume(copy);
}
