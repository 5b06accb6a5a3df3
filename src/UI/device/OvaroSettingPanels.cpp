#include "OvaroSettingPanels.h"

#include <QLabel>

#include "OvaroDeviceModel.h"
#include "OvaroIpSettingWidget.h"
#include "OvaroNameSettingWidget.h"
#include "RDLocalize.h"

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
            showUnavailable(column);  // SIP, RTP, firmware, volume and system panels come later
            return;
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

void OvaroSettingPanels::showUnavailable(int column) {
    hideCurrent();
    if (!m_unavailable) {
        m_unavailable = new QLabel(m_host);
        m_unavailable->setAlignment(Qt::AlignCenter);
    }
    const QString title =
        m_model ? m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
    m_unavailable->setText(translate("%1: these settings are not available in this version yet.").arg(title));
    m_unavailable->setAccessibleName(m_unavailable->text());
    m_unavailable->setGeometry(m_rect);
    m_unavailable->show();
}

void OvaroSettingPanels::hideCurrent() {
    if (m_unavailable) {
        m_unavailable->hide();
    }
    if (m_current) {
        m_current->setParent(nullptr);
        m_current->hide();
        m_current = nullptr;
    }
}

void OvaroSettingPanels::setGeometry(const QRect& rect) {
    m_rect = rect;
    if (m_unavailable) {
        m_unavailable->setGeometry(rect);
    }
    if (m_current) {
        m_current->setGeometry(rect);
    }
}
