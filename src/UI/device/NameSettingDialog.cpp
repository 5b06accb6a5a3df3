#include "UI/device/NameSettingDialog.h"

#include "device/DeviceActions.h"

OvaroNameSettingDialog::OvaroNameSettingDialog(QWidget* parent, DeviceClient* sdk)
    : OvaroSettingDialog(parent, sdk) {}

OvaroNameSettingDialog::~OvaroNameSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

void OvaroNameSettingDialog::setNames(const QList<DeviceRecord*>& devices, const QStringList& names) {
    setDevices(devices);
    m_names = names;
}

int OvaroNameSettingDialog::apply(DeviceClient& sdk, DeviceRecord* copy, int index) {
    if (index >= m_names.size()) {
        return -1;
    }
    return DeviceActions::setName(sdk, copy, m_names.at(index));
}
