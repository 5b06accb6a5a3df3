#include "UI/device/RtpSettingWriteDialog.h"

#include "device/DeviceActions.h"

RtpSettingWriteDialog::RtpSettingWriteDialog(QWidget* parent, DeviceClient* client)
    : DeviceSettingDialog(parent, client) {}

RtpSettingWriteDialog::~RtpSettingWriteDialog() {
    stopWorker();  // apply() belongs to this class
}

void RtpSettingWriteDialog::setEntries(const QList<DeviceRecord*>& devices,
                                       const QList<RtpSettings>& entries) {
    setDevices(devices);
    m_entries = entries;
}

int RtpSettingWriteDialog::apply(DeviceClient& client, DeviceRecord* copy, int) {
    return DeviceActions::writeRtp(client, copy, m_entries);
}
