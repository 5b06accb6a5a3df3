#pragma once
// Writes both SIP accounts to each device; the record's "sipInfo" becomes the summary of the accounts
// sent once its device confirmed. GUI thread, except apply() (worker thread).

#include "UI/device/DeviceSettingDialog.h"
#include "device/SipSettings.h"

class SipSettingDialog : public DeviceSettingDialog {
    Q_OBJECT
public:
    SipSettingDialog(QWidget* parent, DeviceClient* client);
    ~SipSettingDialog() override;

    void setAccounts(const QList<DeviceRecord*>& devices, const SipSettings& sip0, const SipSettings& sip1);

protected:
    int apply(DeviceClient& client, DeviceRecord* copy, int index) override;

private:
    SipSettings m_sip0;
    SipSettings m_sip1;
};
