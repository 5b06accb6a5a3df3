#include "UI/device/RestoreSettingDialog.h"

#include "device/DeviceClient.h"

RestoreSettingDialog::RestoreSettingDialog(QWidget* parent, DeviceClient* sdk)
    : DeviceSettingDialog(parent, sdk) {}

RestoreSettingDialog::~RestoreSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

int RestoreSettingDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return sdk.resetDefault(copy);
}
