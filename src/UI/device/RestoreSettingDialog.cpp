#include "UI/device/RestoreSettingDialog.h"

#include "device/DeviceClient.h"

OvaroRestoreSettingDialog::OvaroRestoreSettingDialog(QWidget* parent, DeviceClient* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroRestoreSettingDialog::~OvaroRestoreSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

int OvaroRestoreSettingDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return sdk.resetDefault(copy);
}
