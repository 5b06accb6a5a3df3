#include "UI/device/RebootSettingDialog.h"

#include "device/DeviceClient.h"

OvaroRebootSettingDialog::OvaroRebootSettingDialog(QWidget* parent, DeviceClient* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroRebootSettingDialog::~OvaroRebootSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

int OvaroRebootSettingDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return sdk.reboot(copy);
}
