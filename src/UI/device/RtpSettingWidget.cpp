#include "UI/device/RtpSettingWidget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "UI/device/RtpSettingReadDialog.h"
#include "UI/device/RtpSettingWriteDialog.h"
#include "device/DeviceActions.h"
#include "device/DeviceRecord.h"

RtpSettingWidget::RtpSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model)
    : DeviceSettingWidget(mainWindow, client, model), m_current(createCurrentDeviceLabel()) {
    createSetButtons();
    for (int i = 0; i < kEntryCount; ++i) {
        m_labels[i] = new QLabel(QString::number(i + 1), this);
        m_edits[i] = new QLineEdit(this);
        m_labels[i]->setBuddy(m_edits[i]);  // screen readers name the edit after its label
    }
    retranslate();
}

void RtpSettingWidget::retranslate() {
    retranslateSetButtons();
    m_current->setText(currentDeviceText());
}

QString RtpSettingWidget::entryText(const RtpSettings& entry) {
    if (entry.rtpIP.isEmpty()) {
        return QString();
    }
    return entry.rtpPort == 0 ? entry.rtpIP : QStringLiteral("%1:%2").arg(entry.rtpIP).arg(entry.rtpPort);
}

void RtpSettingWidget::setDevice(DeviceRecord* device) {
    if (isReading()) {
        return;  // the read in progress belongs to the device shown
    }
    DeviceSettingWidget::setDevice(device);
    m_current->setText(currentDeviceText());
    if (!device) {
        return;
    }
    RtpSettingReadDialog dialog(m_mainWindow, m_client);
    if (readFromDevice(dialog, device)) {
        showEntries(dialog.entries());
        return;
    }
    // What the inputs showed belongs to another device: "Set" would copy that device's entries here.
    showEntries({});
}

void RtpSettingWidget::showEntries(const QList<RtpSettings>& entries) {
    for (int i = 0; i < kEntryCount; ++i) {
        m_edits[i]->setText(entryText(entries.value(i)));
    }
}

QList<RtpSettings> RtpSettingWidget::entriesFromEdits() const {
    QList<RtpSettings> entries;
    for (const QLineEdit* edit : m_edits) {
        entries.append(DeviceActions::parseRtpEntry(edit->text()));
    }
    return entries;
}

void RtpSettingWidget::resizeEvent(QResizeEvent* event) {
    if (event) {
        DeviceSettingWidget::resizeEvent(event);
    }
    m_current->setGeometry(10, 10, width() - 20, 20);
    for (int i = 0; i < kEntryCount; ++i) {
        const bool right = i >= kEntryCount / 2;
        const int y = 40 + 30 * (i % (kEntryCount / 2));
        m_labels[i]->setGeometry(right ? 360 : 10, y, 30, 20);
        m_edits[i]->setGeometry(right ? 400 : 50, y, 220, 20);
    }
    m_set->setGeometry(105, 200, 100, 30);
    m_setAll->setGeometry(415, 200, 100, 30);
}

void RtpSettingWidget::apply(const QList<DeviceRecord*>& devices, bool) {
    RtpSettingWriteDialog dialog(m_mainWindow, m_client);
    dialog.setEntries(devices, entriesFromEdits());
    runDialog(dialog, true);
}
