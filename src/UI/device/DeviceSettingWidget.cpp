/*
 * Base of the settings panels. It holds a retained reference to the shown device and wires "Set"
 * and "Set All" to the subclass's apply(). It also runs an applying dialog modally and refreshes
 * the table afterwards. readFromDevice uses m_reading to refuse a second read while the modal loop
 * of the first one is still running.
 */
#include "UI/device/DeviceSettingWidget.h"

#include <QLabel>
#include <QPushButton>

#include "UI/device/DeviceModel.h"
#include "UI/device/DeviceSettingDialog.h"
#include "core/RDLocalize.h"
#include "device/DeviceRecord.h"

DeviceSettingWidget::DeviceSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model)
    : ToastFrame(mainWindow), m_mainWindow(mainWindow), m_client(client), m_model(model) {}

DeviceSettingWidget::~DeviceSettingWidget() {
    if (m_device) {
        m_device->release();
    }
}

void DeviceSettingWidget::setDevice(DeviceRecord* device) {
    // A reference of our own: a new search may drop the record from the table while this panel hides.
    if (device) {
        device->retain();
    }
    if (m_device) {
        m_device->release();
    }
    m_device = device;
}

void DeviceSettingWidget::createSetButtons(const char* setText, const char* setAllText) {
    // Only the pointers are stored and translated again on every retranslate, so the texts must
    // stay valid while the panel lives.
    m_setText = setText;
    m_setAllText = setAllText;
    m_set = new QPushButton(this);
    m_setAll = new QPushButton(this);
    connect(m_set, &QPushButton::clicked, this, &DeviceSettingWidget::onClickSetButton);
    connect(m_setAll, &QPushButton::clicked, this, &DeviceSettingWidget::onClickSetAllButton);
}

void DeviceSettingWidget::retranslateSetButtons() {
    // Needs createSetButtons first; until then m_set and m_setAll are null.
    m_set->setText(translate(QString::fromLatin1(m_setText)));
    m_setAll->setText(translate(QString::fromLatin1(m_setAllText)));
}

void DeviceSettingWidget::onClickSetButton(bool) {
    if (m_device) {
        // "Set" passes a one-element list with all false.
        apply({m_device}, false);
    }
}

void DeviceSettingWidget::onClickSetAllButton(bool) {
    apply(targetDevices(), true);
}

QList<DeviceRecord*> DeviceSettingWidget::targetDevices() const {
    const QList<DeviceRecord*> checked = m_model->checkedDevices();
    // Example: with 2 of 5 devices checked, "Set All" targets those 2; with none checked, all 5.
    return checked.isEmpty() ? m_model->allDevices() : checked;
}

QString DeviceSettingWidget::currentDeviceText() const {
    return m_device ? QStringLiteral("%1 : %2").arg(translate("Current Device"), m_device->name) : QString();
}

void DeviceSettingWidget::showInputError(const QString& text) {
    // The text is translated here, so callers pass the untranslated source text.
    showMessage(translate(text), Qt::AlignHCenter | Qt::AlignBottom, 5, 5);
}

QLabel* DeviceSettingWidget::createCurrentDeviceLabel() {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    return label;
}

int DeviceSettingWidget::runDialog(DeviceSettingDialog& dialog, bool centred) {
    if (centred) {
        dialog.centreOver(m_mainWindow);
    }
    // Started before exec(), so the worker runs while the modal loop shows its progress.
    dialog.startWorker();
    const int result = dialog.exec();
    // Also after a close: the devices done before it keep their new values, and the table shows them.
    m_model->refresh();
    return result;
}

bool DeviceSettingWidget::readFromDevice(DeviceSettingDialog& dialog, DeviceRecord* device) {
    // exec() runs an event loop, so a click can call this again while a read is still running.
    if (m_reading || !device) {
        return false;
    }
    m_reading = true;
    // One device only, so a confirmed count above zero means that device answered.
    dialog.setDevices({device});
    runDialog(dialog, true);
    m_reading = false;
    // The dialog's result is not used: a device that confirmed before a close still counts as
    // read.
    if (dialog.confirmedCount() > 0) {
        return true;
    }
    showInputError(QStringLiteral("The settings could not be read from the device"));
    return false;
}
