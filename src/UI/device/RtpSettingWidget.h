#pragma once
// The RTP panel: the ten multicast listening entries of a device, read from the device whenever the
// panel is given one, and written as one list to the current device ("Set") or the targets ("Set All").
// GUI thread.

#include <QList>

#include "UI/device/DeviceSettingWidget.h"
#include "core/RDLocalize.h"
#include "device/RtpSettings.h"

class QLabel;
class QLineEdit;
class QPushButton;

class RtpSettingWidget : public DeviceSettingWidget, public RDLocalize {
    Q_OBJECT
public:
    static constexpr int kEntryCount = 10;

    RtpSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model);

    void setDevice(DeviceRecord* device) override;
    void retranslate() override;

    // How an entry shows in its edit: empty without an address, the address alone without a port.
    static QString entryText(const RtpSettings& entry);

    QLabel* currentDeviceLabel() const { return m_current; }
    QLineEdit* entryEdit(int index) const { return m_edits[index]; }
    // The entries the edits stand for now (what "Set" sends).
    QList<RtpSettings> entriesFromEdits() const;

public slots:

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showEntries(const QList<RtpSettings>& entries);
    void apply(const QList<DeviceRecord*>& devices, bool all) override;

    QLabel* m_current;
    QLabel* m_labels[kEntryCount];
    QLineEdit* m_edits[kEntryCount];
};
