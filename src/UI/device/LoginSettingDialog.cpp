#include "UI/device/LoginSettingDialog.h"

#include "device/DeviceActions.h"

LoginSettingDialog::LoginSettingDialog(QWidget* parent, DeviceClient* sdk)
    : DeviceSettingDialog(parent, sdk) {}

LoginSettingDialog::~LoginSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

void LoginSettingDialog::setAccount(const QList<DeviceRecord*>& devices, const QString& account,
                                    const QString& password) {
    setDevices(devices);
    m_account = account;
    m_password = password;
}

int LoginSettingDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return DeviceActions::setAccount(sdk, copy, m_account, m_password);
}
