#include "UI/device/OvaroRebootSettingDialog.h"

#include "device/DeviceClient.h"

OvaroRebootSettingDialog::OvaroRebootSettingDialog(QWidget* parent, OvaroSDK* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroRebootSettingDialog::~OvaroRebootSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

int OvaroRebootSettingDialog::apply(OvaroSDK& sdk, DeviceRecord* copy, int) {
    return sdk.reboot(copy);
}
