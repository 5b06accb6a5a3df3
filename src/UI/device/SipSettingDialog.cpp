#include "UI/device/SipSettingDialog.h"

#include "device/DeviceActions.h"

SipSettingDialog::SipSettingDialog(QWidget* parent, DeviceClient* client) : DeviceSettingDialog(parent, client) {}

SipSettingDialog::~SipSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

void SipSettingDialog::setAccounts(const QList<DeviceRecord*>& devices, const SipSettings& sip0,
                                   const SipSettings& sip1) {
    setDevices(devices);
    m_sip0 = sip0;
    m_sip1 = sip1;
}

int SipSettingDialog::apply(DeviceClient& client, DeviceRecord* copy, int) {
    return DeviceActions::writeSip(client, copy, m_sip0, m_sip1);
}
