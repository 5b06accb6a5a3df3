#include "OvaroSettingPanels.h"

#include "OvaroDeviceModel.h"
#include "OvaroIpSettingWidget.h"
#include "OvaroNameSettingWidget.h"

OvaroSettingPanels::OvaroSettingPanels(QWidget* host, OvaroSDK* sdk, OvaroDeviceModel* model)
    : m_host(host), m_sdk(sdk), m_model(model) {}

OvaroSettingPanels::~OvaroSettingPanels() {
    for (OvaroSettingWidget* panel : m_panels) {
        delete panel;
    }
}

void OvaroSettingPanels::selectForColumn(int column, DeviceRecord* device) {
    switch (column) {
        case OvaroDeviceModel::CheckColumn:
            break;  // the panel shown stays
        case OvaroDeviceModel::NumberColumn:
        case OvaroDeviceModel::MacColumn:
            hideCurrent();
            break;
        case OvaroDeviceModel::NameColumn:
            show(panelFor(Kind::Name));
            break;
        case OvaroDeviceModel::IpColumn:
        case OvaroDeviceModel::NetmaskColumn:
        case OvaroDeviceModel::GatewayColumn:
            show(panelFor(Kind::Ip));
            break;
        default:
            return;  // SIP, RTP, firmware, volume and system panels are not part of the program yet
    }
    if (m_current) {
        m_current->setDevice(device);
    }
}

OvaroSettingWidget* OvaroSettingPanels::panelFor(Kind kind) {
    OvaroSettingWidget*& panel = m_panels[static_cast<int>(kind)];
    if (!panel) {
        switch (kind) {
            case Kind::Name:
                panel = new OvaroNameSettingWidget(m_host, m_sdk, m_model);
                break;
            case Kind::Ip:
                panel = new OvaroIpSettingWidget(m_host, m_sdk, m_model);
                break;
            case Kind::Count:
                return nullptr;
        }
        panel->setParent(nullptr);
        panel->hide();
    }
    return panel;
}

void OvaroSettingPanels::show(OvaroSettingWidget* panel) {
    if (panel == m_current) {
        return;
    }
    hideCurrent();
    panel->setParent(m_host);
    panel->setGeometry(m_rect);
    panel->show();
    m_current = panel;
}

void OvaroSettingPanels::hideCurrent() {
    if (m_current) {
        m_current->setParent(nullptr);
        m_current->hide();
        m_current = nullptr;
    }
}

void OvaroSettingPanels::setGeometry(const QRect& rect) {
    m_rect = rect;
    if (m_current) {
        m_current->setGeometry(rect);
    }
}
