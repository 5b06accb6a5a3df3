#pragma once
// Gives each device its name from a parallel list; a record takes the name once its device confirmed.
// GUI thread, except apply() (worker thread).

#include <QStringList>

#include "UI/device/DeviceSettingDialog.h"

class NameSettingDialog : public DeviceSettingDialog {
    Q_OBJECT
public:
    NameSettingDialog(QWidget* parent, DeviceClient* client);
    ~NameSettingDialog() override;

    // names[i] is the name of devices[i].
    void setNames(const QList<DeviceRecord*>& devices, const QStringList& names);

protected:
    int apply(DeviceClient& client, DeviceRecord* copy, int index) override;

private:
    QStringList m_names;
};
