/*
 * The IP settings panel. setDevice() fills the five address edits and the mode box from the
 * record. A mode change enables the edits only in static mode. apply() sends DHCP without checking
 * the edits. For static mode it validates the fields and derives one consecutive address per
 * device through AddressPlan. It then hands IpSettingDialog those addresses with the same gateway,
 * netmask and DNS for every device. Every position is fixed in resizeEvent.
 */
#include "UI/device/IpSettingWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "UI/device/IpSettingDialog.h"
#include "device/AddressPlan.h"
#include "device/DeviceActions.h"
#include "device/DeviceRecord.h"

namespace {

// Both tables are indexed by Field, so their order must match the enum.
const char* const kFieldTitles[IpSettingWidget::FieldCount] = {"IP Address", "Gateway", "Netmask", "Dns1",
                                                               "Dns2"};
const char* const kFieldErrors[IpSettingWidget::FieldCount] = {"IP error", "Gateway error", "Netmask error",
                                                               "Dns1 error", "Dns2 error"};

}  // namespace

IpSettingWidget::IpSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model)
    : DeviceSettingWidget(mainWindow, client, model),
      m_current(createCurrentDeviceLabel()),
      m_modeLabel(new QLabel(this)),
      m_mode(new QComboBox(this)) {
    createSetButtons();
    for (int field = 0; field < FieldCount; ++field) {
        m_labels[field] = new QLabel(this);
        m_edits[field] = new QLineEdit(this);
        m_labels[field]->setBuddy(m_edits[field]);  // screen readers name the edit after its label
    }
    m_modeLabel->setBuddy(m_mode);
    // Two empty items make the DhcpMode and StaticMode indexes exist; retranslate() gives them
    // their texts.
    m_mode->addItems({QString(), QString()});
    m_mode->setCurrentIndex(StaticMode);
    connect(m_mode, &QComboBox::currentIndexChanged, this, &IpSettingWidget::onComboBoxIndexChanged);
    retranslate();
}

void IpSettingWidget::retranslate() {
    m_modeLabel->setText(translate("IP Mode"));
    m_mode->setItemText(DhcpMode, translate("DHCP"));
    m_mode->setItemText(StaticMode, translate("Static"));
    for (int field = 0; field < FieldCount; ++field) {
        m_labels[field]->setText(translate(QString::fromLatin1(kFieldTitles[field])));
    }
    retranslateSetButtons();
    m_current->setText(currentDeviceText());
    // A null event lays the children out again without passing an event to the base class.
    resizeEvent(nullptr);  // the combo box takes its hinted width
}

void IpSettingWidget::setDevice(DeviceRecord* device) {
    DeviceSettingWidget::setDevice(device);
    m_current->setText(currentDeviceText());
    // Without a device every edit is cleared and the mode falls back to static.
    const QString values[FieldCount] = {device ? device->ip : QString(), device ? device->gateway : QString(),
                                        device ? device->netmask : QString(),
                                        device ? device->dns1 : QString(), device ? device->dns2 : QString()};
    for (int field = 0; field < FieldCount; ++field) {
        m_edits[field]->setText(values[field]);
    }
    // Only "DHCP" in any case selects DHCP; any other text, including an empty one, selects
    // static.
    const bool dhcp = device && device->ipMode.compare(QLatin1String("DHCP"), Qt::CaseInsensitive) == 0;
    m_mode->setCurrentIndex(dhcp ? DhcpMode : StaticMode);
    // Called directly because QComboBox emits currentIndexChanged only when the index really
    // changes.
    onComboBoxIndexChanged(m_mode->currentIndex());
}

void IpSettingWidget::onComboBoxIndexChanged(int index) {
    for (QLineEdit* edit : m_edits) {
        edit->setEnabled(index == StaticMode);
    }
}

void IpSettingWidget::resizeEvent(QResizeEvent* event) {
    if (event) {
        DeviceSettingWidget::resizeEvent(event);
    }
    m_current->setGeometry(10, 10, width() - 20, 20);
    m_modeLabel->setGeometry(10, 40, 110, 20);
    m_mode->setGeometry(130, 40, m_mode->sizeHint().width(), 20);
    for (int field = 0; field < FieldCount; ++field) {
        // Example: field 0 sits at y 70 and field 4 at y 190, above the buttons at y 220.
        const int y = 40 + 30 * (field + 1);
        m_labels[field]->setGeometry(10, y, 110, 20);
        m_edits[field]->setGeometry(130, y, 100, 20);
    }
    m_set->setGeometry(10, 220, 100, 25);
    m_setAll->setGeometry(130, 220, 100, 25);
}

QString IpSettingWidget::text(Field field) const {
    return m_edits[field]->text();
}

bool IpSettingWidget::checkFields(int count) {
    // Example: count Dns1Field (3) checks IP, gateway and netmask; FieldCount (5) also checks both
    // DNS fields.
    for (int field = 0; field < count; ++field) {
        if (!DeviceActions::isValidAddress(text(static_cast<Field>(field)))) {
            showInputError(QString::fromLatin1(kFieldErrors[field]));
            return false;
        }
    }
    return true;
}

void IpSettingWidget::apply(const QList<DeviceRecord*>& devices, bool all) {
    if (m_mode->currentIndex() == DhcpMode) {
        // DHCP ignores the edits, so nothing is validated.
        runDhcp(devices);
        return;
    }
    // One device keeps the DNS fields as typed; several need every field for the address plan.
    if (checkFields(all ? FieldCount : Dns1Field)) {
        runPlanned(devices);
    }
}

void IpSettingWidget::runDhcp(const QList<DeviceRecord*>& devices) {
    IpSettingDialog dialog(m_mainWindow, m_client);
    dialog.setDhcp(devices);
    runDialog(dialog, false);
}

void IpSettingWidget::runPlanned(const QList<DeviceRecord*>& devices) {
    // Every address inside the subnet, none of them its network, broadcast or gateway address; a plan
    // that does not fit is refused before any device changes.
    const AddressPlan::Result plan = AddressPlan::consecutive(
        text(IpField), text(NetmaskField), text(GatewayField), static_cast<int>(devices.size()));
    if (!plan.ok()) {
        showInputError(plan.message);
        return;
    }
    runStatic(devices, plan.addresses);
}

void IpSettingWidget::runStatic(const QList<DeviceRecord*>& devices, const QStringList& ips) {
    const int count = static_cast<int>(devices.size());
    // Repeats one typed value once per device, e.g. 3 devices get [G, G, G] for gateway G,
    // matching the parallel lists IpSettingDialog indexes by device.
    const auto same = [count](const QString& value) { return QStringList(QList<QString>(count, value)); };
    IpSettingDialog dialog(m_mainWindow, m_client);
    dialog.setStatic(devices, ips, same(text(GatewayField)), same(text(NetmaskField)), same(text(Dns1Field)),
                     same(text(Dns2Field)));
    runDialog(dialog, false);
}
