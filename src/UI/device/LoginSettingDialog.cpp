#include "UI/device/LoginSettingDialog.h"

#include "device/DeviceActions.h"

LoginSettingDialog::LoginSettingDialog(QWidget* parent, DeviceClient* client)
    : DeviceSettingDialog(parent, client) {}

LoginSettingDialog::~LoginSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

void LoginSettingDialog::setAccount(const QList<DeviceRecord*>& devices, const QString& account,
                                    const QString& password) {
    setDevices(devices);
    m_account = account;
    m_password = password;
}

int LoginSettingDialog::apply(DeviceClient& client, DeviceRecord* copy, int) {
    return DeviceActions::setAccount(client, copy, m_account, m_password);
}
