#pragma once
// Restarts each device; the record stays as it is. GUI thread, except apply() (worker thread).

#include "UI/device/OvaroSettingDialog.h"

class OvaroRebootSettingDialog : public OvaroSettingDialog {
    Q_OBJECT
public:
    OvaroRebootSettingDialog(QWidget* parent, OvaroSDK* sdk);
    ~OvaroRebootSettingDialog() override;

protected:
    int apply(OvaroSDK& sdk, DeviceRecord* copy, int index) override;
};
