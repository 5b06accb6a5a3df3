#include "UI/device/NameSettingDialog.h"

#include "device/DeviceActions.h"

NameSettingDialog::NameSettingDialog(QWidget* parent, DeviceClient* client) : DeviceSettingDialog(parent, client) {}

NameSettingDialog::~NameSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

void NameSettingDialog::setNames(const QList<DeviceRecord*>& devices, const QStringList& names) {
    setDevices(devices);
    m_names = names;
}

int NameSettingDialog::apply(DeviceClient& client, DeviceRecord* copy, int index) {
    if (index >= m_names.size()) {
        return -1;
    }
    return DeviceActions::setName(client, copy, m_names.at(index));
}
