#pragma once
// Base of the settings panels shown below the device table: the device last clicked, the "Set" /
// "Set All" pair and its targets, input-error toasts and the run of an applying dialog. GUI thread.

#include <QList>

#include "UI/kit/ToastFrame.h"

class QLabel;
class QPushButton;
class DeviceRecord;
class DeviceModel;
class DeviceClient;
class DeviceSettingDialog;

class DeviceSettingWidget : public ToastFrame {
    Q_OBJECT
public:
    DeviceSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model);
    ~DeviceSettingWidget() override;

    // Shows device (or none); panels fill their inputs from it. The panel keeps a reference to it.
    virtual void setDevice(DeviceRecord* device);
    DeviceRecord* device() const { return m_device; }

    // The panel's "Set" / "Set All" pair (the firmware panel calls them "Upgrade" / "Upgrade All").
    QPushButton* setButton() const { return m_set; }
    QPushButton* setAllButton() const { return m_setAll; }

public slots:
    // "Set": the panel's inputs to the device shown (nothing without one).
    void onClickSetButton(bool checked = false);
    // "Set All": the panel's inputs to targetDevices().
    void onClickSetAllButton(bool checked = false);

protected:
    // Creates the pair; a panel calls it where the pair stands in its tab order.
    void createSetButtons(const char* setText = "Set", const char* setAllText = "Set All");
    // Sets the pair's texts in the current language (from the panel's retranslate()).
    void retranslateSetButtons();
    // Applies the panel's inputs to devices; all: they came from "Set All".
    virtual void apply(const QList<DeviceRecord*>& devices, bool all) = 0;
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
    DeviceClient* m_client;
    DeviceModel* m_model;
    QPushButton* m_set = nullptr;
    QPushButton* m_setAll = nullptr;

private:
    const char* m_setText = "Set";
    const char* m_setAllText = "Set All";
    DeviceRecord* m_device = nullptr;
    bool m_reading = false;
};
