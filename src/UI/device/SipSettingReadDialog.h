#pragma once
// Reads both SIP accounts of one device; the record's "sipInfo" follows once the device answered.
// GUI thread, except apply() (worker thread); the accounts are read after the dialog ended.

#include "UI/device/DeviceSettingDialog.h"
#include "device/SipSettings.h"

class SipSettingReadDialog : public DeviceSettingDialog {
    Q_OBJECT
public:
    SipSettingReadDialog(QWidget* parent, DeviceClient* client);
    ~SipSettingReadDialog() override;

    // Valid once the device answered (confirmedCount() is 1).
    const SipSettings& account(int index) const { return index == 0 ? m_sip0 : m_sip1; }

protected:
    int apply(DeviceClient& client, DeviceRecord* copy, int index) override;

private:
    SipSettings m_sip0;
    SipSettings m_sip1;
};
