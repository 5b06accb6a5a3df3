#include "UI/device/RestoreSettingDialog.h"

#include "device/DeviceClient.h"

RestoreSettingDialog::RestoreSettingDialog(QWidget* parent, DeviceClient* client)
    : DeviceSettingDialog(parent, client) {}

RestoreSettingDialog::~RestoreSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

int RestoreSettingDialog::apply(DeviceClient& client, DeviceRecord* copy, int) {
    return client.resetDefault(copy);
}
