#include "UI/device/RtpSettingReadDialog.h"

#include "device/DeviceActions.h"

RtpSettingReadDialog::RtpSettingReadDialog(QWidget* parent, DeviceClient* client)
    : DeviceSettingDialog(parent, client) {}

RtpSettingReadDialog::~RtpSettingReadDialog() {
    stopWorker();  // apply() belongs to this class
}

int RtpSettingReadDialog::apply(DeviceClient& client, DeviceRecord* copy, int) {
    return DeviceActions::readRtp(client, copy, m_entries);
}
