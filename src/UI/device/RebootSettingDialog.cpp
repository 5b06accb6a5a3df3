#include "UI/device/RebootSettingDialog.h"

#include "device/DeviceClient.h"

RebootSettingDialog::RebootSettingDialog(QWidget* parent, DeviceClient* sdk)
    : DeviceSettingDialog(parent, sdk) {}

RebootSettingDialog::~RebootSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

int RebootSettingDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return sdk.reboot(copy);
}
