#pragma once
// Base of the settings panels shown below the device table: the device last clicked, the "Set" /
// "Set All" targets, input-error toasts and the run of an applying dialog. GUI thread.

#include <QList>

#include "UI/kit/ToastFrame.h"

class QLabel;
class DeviceRecord;
class DeviceModel;
class DeviceClient;
class DeviceSettingDialog;

class DeviceSettingWidget : public ToastFrame {
    Q_OBJECT
public:
    DeviceSettingWidget(QWidget* mainWindow, DeviceClient* sdk, DeviceModel* model);
    ~DeviceSettingWidget() override;

    // Shows device (or none); panels fill their inputs from it. The panel keeps a reference to it.
    virtual void setDevice(DeviceRecord* device);
    DeviceRecord* device() const { return m_device; }

protected:
    // "Set All" works on the checked devices, or on every listed device when none is checked.
    QList<DeviceRecord*> targetDevices() const;
    // "<Current Device> : <name>", or empty text without a device.
    QString currentDeviceText() const;
    void showInputError(const QString& text);
    // A label for the "Current Device" line; device names show as typed, never as markup.
    QLabel* createCurrentDeviceLabel();
    // Runs dialog (devices and values already handed over) modally and refreshes the table. Returns
    // the dialog's result.
    int runDialog(DeviceSettingDialog& dialog, bool centred);
    // Runs a dialog that reads settings from device (the dialog's only device). True when the device
    // answered; false with a toast when it did not; false at once while another read is running.
    bool readFromDevice(DeviceSettingDialog& dialog, DeviceRecord* device);
    // A read is running: a new device must wait, as its values would mix with the device read.
    bool isReading() const { return m_reading; }

    QWidget* m_mainWindow;
    DeviceClient* m_sdk;
    DeviceModel* m_model;

private:
    DeviceRecord* m_device = nullptr;
    bool m_reading = false;
};
