#include "UI/device/NameSettingWidget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "UI/device/NameSettingDialog.h"
#include "device/DeviceRecord.h"

OvaroNameSettingWidget::OvaroNameSettingWidget(QWidget* mainWindow, DeviceClient* sdk, OvaroDeviceModel* model)
    : OvaroSettingWidget(mainWindow, sdk, model),
      m_current(createCurrentDeviceLabel()),
      m_label(new QLabel(this)),
      m_edit(new QLineEdit(this)),
      m_set(new QPushButton(this)),
      m_setAll(new QPushButton(this)) {
    m_label->setMinimumWidth(110);
    m_label->setBuddy(m_edit);  // screen readers name the edit after its label
    connect(m_set, &QPushButton::clicked, this, &OvaroNameSettingWidget::onClickSetButton);
    connect(m_setAll, &QPushButton::clicked, this, &OvaroNameSettingWidget::onClickSetAllButton);
    retranslate();
}

void OvaroNameSettingWidget::setDevice(DeviceRecord* device) {
    OvaroSettingWidget::setDevice(device);
    m_current->setText(currentDeviceText());
    m_edit->setText(device ? device->name : QString());
}

void OvaroNameSettingWidget::retranslate() {
    m_label->setText(translate("Device Name"));
    m_set->setText(translate("Set"));
    m_setAll->setText(translate("Set All"));
    m_current->setText(currentDeviceText());
}

void OvaroNameSettingWidget::resizeEvent(QResizeEvent* event) {
    OvaroSettingWidget::resizeEvent(event);
    m_current->setGeometry(10, 10, width() - 20, 20);
    const int labelWidth = qMax(m_label->sizeHint().width(), m_label->minimumWidth());
    m_label->setGeometry(10, 40, labelWidth, 20);
    m_edit->setGeometry(10 + labelWidth + 10, 40, 100, 20);
    m_set->setGeometry(10, 80, 100, 25);
    m_setAll->setGeometry(130, 80, 100, 25);
}

void OvaroNameSettingWidget::onClickSetButton(bool) {
    if (device()) {
        applyName({device()});
    }
}

void OvaroNameSettingWidget::onClickSetAllButton(bool) {
    applyName(targetDevices());
}

void OvaroNameSettingWidget::applyName(const QList<DeviceRecord*>& devices) {
    const QString name = m_edit->text();
    if (name.isEmpty()) {
        showInputError(QStringLiteral("Please input device name"));
        return;
    }
    OvaroNameSettingDialog dialog(m_mainWindow, m_sdk);
    dialog.setNames(devices, QStringList(QList<QString>(devices.size(), name)));
    runDialog(dialog, true);
    m_current->setText(currentDeviceText());
}
