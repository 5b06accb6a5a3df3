#pragma once
// Restarts each device; the record stays as it is. GUI thread, except apply() (worker thread).

#include "UI/device/DeviceSettingDialog.h"

class OvaroRebootSettingDialog : public OvaroSettingDialog {
    Q_OBJECT
public:
    OvaroRebootSettingDialog(QWidget* parent, DeviceClient* sdk);
    ~OvaroRebootSettingDialog() override;

protected:
    int apply(DeviceClient& sdk, DeviceRecord* copy, int index) override;
};
