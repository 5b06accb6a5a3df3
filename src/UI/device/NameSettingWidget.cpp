#include "UI/device/NameSettingWidget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "UI/device/NameSettingDialog.h"
#include "device/DeviceRecord.h"

NameSettingWidget::NameSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model)
    : DeviceSettingWidget(mainWindow, client, model),
      m_current(createCurrentDeviceLabel()),
      m_label(new QLabel(this)),
      m_edit(new QLineEdit(this)) {
    createSetButtons();
    m_label->setMinimumWidth(110);
    m_label->setBuddy(m_edit);  // screen readers name the edit after its label
    retranslate();
}

void NameSettingWidget::setDevice(DeviceRecord* device) {
    DeviceSettingWidget::setDevice(device);
    m_current->setText(currentDeviceText());
    m_edit->setText(device ? device->name : QString());
}

void NameSettingWidget::retranslate() {
    m_label->setText(translate("Device Name"));
    retranslateSetButtons();
    m_current->setText(currentDeviceText());
}

void NameSettingWidget::resizeEvent(QResizeEvent* event) {
    DeviceSettingWidget::resizeEvent(event);
    m_current->setGeometry(10, 10, width() - 20, 20);
    const int labelWidth = qMax(m_label->sizeHint().width(), m_label->minimumWidth());
    m_label->setGeometry(10, 40, labelWidth, 20);
    m_edit->setGeometry(10 + labelWidth + 10, 40, 100, 20);
    m_set->setGeometry(10, 80, 100, 25);
    m_setAll->setGeometry(130, 80, 100, 25);
}

void NameSettingWidget::apply(const QList<DeviceRecord*>& devices, bool) {
    const QString name = m_edit->text();
    if (name.isEmpty()) {
        showInputError(QStringLiteral("Please input device name"));
        return;
    }
    NameSettingDialog dialog(m_mainWindow, m_client);
    dialog.setNames(devices, QStringList(QList<QString>(devices.size(), name)));
    runDialog(dialog, true);
    m_current->setText(currentDeviceText());
}
