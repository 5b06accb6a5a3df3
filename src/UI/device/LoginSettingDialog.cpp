#include "UI/device/LoginSettingDialog.h"

#include "device/DeviceActions.h"

OvaroLoginSettingDialog::OvaroLoginSettingDialog(QWidget* parent, DeviceClient* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroLoginSettingDialog::~OvaroLoginSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

void OvaroLoginSettingDialog::setAccount(const QList<DeviceRecord*>& devices, const QString& account,
                                         const QString& password) {
    setDevices(devices);
    m_account = account;
    m_password = password;
}

int OvaroLoginSettingDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int) {
    return DeviceActions::setAccount(sdk, copy, m_account, m_password);
}
