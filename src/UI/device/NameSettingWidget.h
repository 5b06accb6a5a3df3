#pragma once
// The device-name panel: one name for the current device ("Set") or for the targets ("Set All"). GUI thread.

#include "UI/device/DeviceSettingWidget.h"
#include "core/RDLocalize.h"

class QLabel;
class QLineEdit;
class QPushButton;

class NameSettingWidget : public DeviceSettingWidget, public RDLocalize {
    Q_OBJECT
public:
    NameSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model);

    void setDevice(DeviceRecord* device) override;
    void retranslate() override;

    QLabel* currentDeviceLabel() const { return m_current; }
    QLineEdit* nameEdit() const { return m_edit; }

public slots:

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply(const QList<DeviceRecord*>& devices, bool all) override;

    QLabel* m_current;
    QLabel* m_label;
    QLineEdit* m_edit;
};
