#pragma once
// Sets the login account and password of each device: the password's digest becomes the new password,
// the typed text travels as the old one. The record keeps the account and the digest once its device
// confirmed. GUI thread, except apply() (worker thread).

#include "UI/device/DeviceSettingDialog.h"

class LoginSettingDialog : public DeviceSettingDialog {
    Q_OBJECT
public:
    LoginSettingDialog(QWidget* parent, DeviceClient* client);
    ~LoginSettingDialog() override;

    void setAccount(const QList<DeviceRecord*>& devices, const QString& account, const QString& password);

protected:
    int apply(DeviceClient& client, DeviceRecord* copy, int index) override;

private:
    QString m_account;
    QString m_password;
};
