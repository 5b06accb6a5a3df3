#pragma once
// Writes one list of RTP listening entries to each device; the record's "rtpInfo" becomes the summary of
// the list sent once its device confirmed. GUI thread, except apply() (worker thread).

#include <QList>

#include "UI/device/DeviceSettingDialog.h"
#include "device/RtpSettings.h"

class RtpSettingWriteDialog : public DeviceSettingDialog {
    Q_OBJECT
public:
    RtpSettingWriteDialog(QWidget* parent, DeviceClient* client);
    ~RtpSettingWriteDialog() override;

    void setEntries(const QList<DeviceRecord*>& devices, const QList<RtpSettings>& entries);

protected:
    int apply(DeviceClient& client, DeviceRecord* copy, int index) override;

private:
    QList<RtpSettings> m_entries;
};
