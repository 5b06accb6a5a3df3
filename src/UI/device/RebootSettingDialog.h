#pragma once
// Restarts each device; the record stays as it is. GUI thread, except apply() (worker thread).

#include "UI/device/DeviceSettingDialog.h"

class RebootSettingDialog : public DeviceSettingDialog {
    Q_OBJECT
public:
    RebootSettingDialog(QWidget* parent, DeviceClient* client);
    ~RebootSettingDialog() override;

protected:
    int apply(DeviceClient& client, DeviceRecord* copy, int index) override;
};
