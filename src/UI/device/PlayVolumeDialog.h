#pragma once
// Makes one device play its test sound. Nothing in the record changes. GUI thread, except apply()
// (worker thread).

#include "UI/device/DeviceSettingDialog.h"

class OvaroPlayVolumeDialog : public OvaroSettingDialog {
    Q_OBJECT
public:
    OvaroPlayVolumeDialog(QWidget* parent, DeviceClient* sdk);
    ~OvaroPlayVolumeDialog() override;

    void setDevice(DeviceRecord* device);

protected:
    int apply(DeviceClient& sdk, DeviceRecord* copy, int index) override;
};
