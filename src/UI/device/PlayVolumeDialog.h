#pragma once
// Makes one device play its test sound. Nothing in the record changes. GUI thread, except apply()
// (worker thread).

#include "UI/device/DeviceSettingDialog.h"

class PlayVolumeDialog : public DeviceSettingDialog {
    Q_OBJECT
public:
    PlayVolumeDialog(QWidget* parent, DeviceClient* client);
    ~PlayVolumeDialog() override;

    void setDevice(DeviceRecord* device);

protected:
    int apply(DeviceClient& client, DeviceRecord* copy, int index) override;
};
