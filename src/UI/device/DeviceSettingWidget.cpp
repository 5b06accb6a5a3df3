#include "UI/device/DeviceSettingWidget.h"

#include <QLabel>

#include "UI/device/DeviceModel.h"
#include "UI/device/DeviceSettingDialog.h"
#include "core/RDLocalize.h"
#include "device/DeviceRecord.h"

OvaroSettingWidget::OvaroSettingWidget(QWidget* mainWindow, DeviceClient* sdk, OvaroDeviceModel* model)
    : ToastFrame(mainWindow), m_mainWindow(mainWindow), m_sdk(sdk), m_model(model) {}

OvaroSettingWidget::~OvaroSettingWidget() {
    if (m_device) {
        m_device->release();
    }
}

void OvaroSettingWidget::setDevice(DeviceRecord* device) {
    // A reference of our own: a new search may drop the record from the table while this panel hides.
    if (device) {
        device->retain();
    }
    if (m_device) {
        m_device->release();
    }
    m_device = device;
}

QList<DeviceRecord*> OvaroSettingWidget::targetDevices() const {
    const QList<DeviceRecord*> checked = m_model->checkedDevices();
    return checked.isEmpty() ? m_model->allDevices() : checked;
}

QString OvaroSettingWidget::currentDeviceText() const {
    return m_device ? QStringLiteral("%1 : %2").arg(translate("Current Device"), m_device->name) : QString();
}

void OvaroSettingWidget::showInputError(const QString& text) {
    showMessage(translate(text), Qt::AlignHCenter | Qt::AlignBottom, 5, 5);
}

QLabel* OvaroSettingWidget::createCurrentDeviceLabel() {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    return label;
}

int OvaroSettingWidget::runDialog(OvaroSettingDialog& dialog, bool centred) {
    if (centred) {
        dialog.centreOver(m_mainWindow);
    }
    dialog.startWorker();
    const int result = dialog.exec();
    // Also after a close: the devices done before it keep their new values, and the table shows them.
    m_model->refresh();
    return result;
}

bool OvaroSettingWidget::readFromDevice(OvaroSettingDialog& dialog, DeviceRecord* device) {
    if (m_reading || !device) {
        return false;
    }
    m_reading = true;
    dialog.setDevices({device});
    runDialog(dialog, true);
    m_reading = false;
    if (dialog.confirmedCount() > 0) {
        return true;
    }
    showInputError(QStringLiteral("The settings could not be read from the device"));
    return false;
}
