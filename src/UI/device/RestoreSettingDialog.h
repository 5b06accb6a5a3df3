#pragma once
// Restores the factory settings of each device (the device loses its configuration); the record stays as it
// is. GUI thread, except apply() (worker thread).

#include "UI/device/DeviceSettingDialog.h"

class RestoreSettingDialog : public DeviceSettingDialog {
    Q_OBJECT
public:
    RestoreSettingDialog(QWidget* parent, DeviceClient* client);
    ~RestoreSettingDialog() override;

protected:
    int apply(DeviceClient& client, DeviceRecord* copy, int index) override;
};
