#include "UI/device/RebootSettingDialog.h"

#include "device/DeviceClient.h"

RebootSettingDialog::RebootSettingDialog(QWidget* parent, DeviceClient* client)
    : DeviceSettingDialog(parent, client) {}

RebootSettingDialog::~RebootSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

int RebootSettingDialog::apply(DeviceClient& client, DeviceRecord* copy, int) {
    return client.reboot(copy);
}
