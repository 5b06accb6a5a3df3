#include "UI/device/DeviceSettingPanels.h"

#include "UI/device/AudioSettingWidget.h"
#include "UI/device/DeviceModel.h"
#include "UI/device/IpSettingWidget.h"
#include "UI/device/NameSettingWidget.h"
#include "UI/device/RtpSettingWidget.h"
#include "UI/device/SipSettingWidget.h"
#include "UI/device/TestSettingWidget.h"
#include "UI/device/VersionSettingWidget.h"

namespace {

using Kind = OvaroSettingPanels::Kind;

// The panel of a table column; Count for the columns that show none.
Kind kindOfColumn(int column) {
    switch (column) {
        case OvaroDeviceModel::NameColumn:
            return Kind::Name;
        case OvaroDeviceModel::IpColumn:
        case OvaroDeviceModel::NetmaskColumn:
        case OvaroDeviceModel::GatewayColumn:
            return Kind::Ip;
        case OvaroDeviceModel::SipColumn:
            return Kind::Sip;
        case OvaroDeviceModel::RtpColumn:
            return Kind::Rtp;
        case OvaroDeviceModel::VersionColumn:
            return Kind::Version;
        case OvaroDeviceModel::VolumeColumn:
            return Kind::Audio;
        case OvaroDeviceModel::SystemColumn:
            return Kind::Test;
        default:
            return Kind::Count;
    }
}

}  // namespace

OvaroSettingPanels::OvaroSettingPanels(QWidget* host, DeviceClient* sdk, OvaroDeviceModel* model)
    : m_host(host), m_sdk(sdk), m_model(model) {}

OvaroSettingPanels::~OvaroSettingPanels() {
    for (OvaroSettingWidget* panel : m_panels) {
        delete panel;
    }
}

void OvaroSettingPanels::selectForColumn(int column, DeviceRecord* device) {
    if (column == OvaroDeviceModel::PlayColumn) {
        return;  // the test sound: the panel shown stays as it is
    }
    if (column != OvaroDeviceModel::CheckColumn) {
        const Kind kind = kindOfColumn(column);
        OvaroSettingWidget* panel = kind == Kind::Count ? nullptr : panelFor(kind);
        if (panel) {
            show(panel);
        } else {
            hideCurrent();  // no panel may stay up and act on the device clicked before
        }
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
            case Kind::Sip:
                panel = new OvaroSipSettingWidget(m_host, m_sdk, m_model);
                break;
            case Kind::Rtp:
                panel = new OvaroRtpSettingWidget(m_host, m_sdk, m_model);
                break;
            case Kind::Audio:
                panel = new OvaroAudioSettingWidget(m_host, m_sdk, m_model);
                break;
            case Kind::Test:
                panel = new OvaroTestSettingWidget(m_host, m_sdk, m_model);
                break;
            case Kind::Version:
                panel = new OvaroVersionSettingWidget(m_host, m_sdk, m_model);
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
