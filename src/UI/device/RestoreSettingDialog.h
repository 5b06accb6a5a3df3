#pragma once
// Restores the factory settings of each device (the device loses its configuration); the record stays as it
// is. GUI thread, except apply() (worker thread).

#include "UI/device/DeviceSettingDialog.h"

class OvaroRestoreSettingDialog : public OvaroSettingDialog {
    Q_OBJECT
public:
    OvaroRestoreSettingDialog(QWidget* parent, DeviceClient* sdk);
    ~OvaroRestoreSettingDialog() override;

protected:
    int apply(DeviceClient& sdk, DeviceRecord* copy, int index) override;
};
