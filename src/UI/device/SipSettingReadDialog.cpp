#include "UI/device/SipSettingReadDialog.h"

#include "device/DeviceActions.h"

SipSettingReadDialog::SipSettingReadDialog(QWidget* parent, DeviceClient* client)
    : DeviceSettingDialog(parent, client) {}

SipSettingReadDialog::~SipSettingReadDialog() {
    stopWorker();  // apply() belongs to this class
}

int SipSettingReadDialog::apply(DeviceClient& client, DeviceRecord* copy, int) {
    return DeviceActions::readSip(client, copy, m_sip0, m_sip1);
}
