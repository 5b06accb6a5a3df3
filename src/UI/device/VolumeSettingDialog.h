#pragma once
// Sets input volume, output volume and automatic muting of each device; the record's "micVolume",
// "outVolume" and "autoMute" follow once its device confirmed. GUI thread, except apply() (worker thread).

#include "UI/device/DeviceSettingDialog.h"

class VolumeSettingDialog : public DeviceSettingDialog {
    Q_OBJECT
public:
    VolumeSettingDialog(QWidget* parent, DeviceClient* client);
    ~VolumeSettingDialog() override;

    void setVolumes(const QList<DeviceRecord*>& devices, int micVolume, int outVolume, bool autoMute);

protected:
    int apply(DeviceClient& client, DeviceRecord* copy, int index) override;

private:
    int m_micVolume = 0;
    int m_outVolume = 0;
    bool m_autoMute = false;
};
