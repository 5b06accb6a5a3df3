#pragma once
// The firmware panel: one firmware file uploaded to the current device ("Upgrade") or the targets
// ("Upgrade All"), with a summary of what happened to each device at the end. GUI thread.

#include "UI/device/DeviceSettingWidget.h"
#include "core/RDLocalize.h"

class QLabel;
class QLineEdit;
class QPushButton;

class VersionSettingWidget : public DeviceSettingWidget, public RDLocalize {
    Q_OBJECT
public:
    VersionSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model);

    void setDevice(DeviceRecord* device) override;
    void retranslate() override;

    QLabel* currentDeviceLabel() const { return m_current; }
    QLineEdit* fileEdit() const { return m_file; }
    QPushButton* selectButton() const { return m_select; }
    // A stall of a device's login or upload longer than this fails that device.
    void setInactivityTimeout(int ms) { m_inactivityMs = ms; }

public slots:
    void onClickFirmwareButton(bool checked = false);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply(const QList<DeviceRecord*>& devices, bool all) override;

    QLabel* m_current;
    QLabel* m_fileLabel;
    QLineEdit* m_file;
    QPushButton* m_select;
    int m_inactivityMs;
};
