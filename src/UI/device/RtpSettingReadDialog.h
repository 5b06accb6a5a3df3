#pragma once
// Reads the ten RTP listening entries of one device; the record's "rtpInfo" follows once the device
// answered. GUI thread, except apply() (worker thread); the entries are read after the dialog ended.

#include <QList>

#include "UI/device/DeviceSettingDialog.h"
#include "device/RtpSettings.h"

class RtpSettingReadDialog : public DeviceSettingDialog {
    Q_OBJECT
public:
    RtpSettingReadDialog(QWidget* parent, DeviceClient* client);
    ~RtpSettingReadDialog() override;

    // Valid once the device answered (confirmedCount() is 1).
    const QList<RtpSettings>& entries() const { return m_entries; }

protected:
    int apply(DeviceClient& client, DeviceRecord* copy, int index) override;

private:
    QList<RtpSettings> m_entries;
};
