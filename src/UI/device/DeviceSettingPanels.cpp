/*
 * Maps a clicked table column to a panel kind and creates that panel on first use. The panel is
 * cached in m_panels, whose slot index is the Kind. Only the shown panel is parented to the host
 * and placed in m_rect; every other panel is detached and hidden. m_current points to the shown
 * panel or is null. The destructor deletes every cached panel.
 */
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

using Kind = DeviceSettingPanels::Kind;

// The panel of a table column; Count for the columns that show none.
Kind kindOfColumn(int column) {
    // Several columns share one panel: a click on IP, netmask or gateway keeps the IP panel up,
    // and show() returns early.
    switch (column) {
        case DeviceModel::NameColumn:
            return Kind::Name;
        case DeviceModel::IpColumn:
        case DeviceModel::NetmaskColumn:
        case DeviceModel::GatewayColumn:
            return Kind::Ip;
        case DeviceModel::SipColumn:
            return Kind::Sip;
        case DeviceModel::RtpColumn:
            return Kind::Rtp;
        case DeviceModel::VersionColumn:
            return Kind::Version;
        case DeviceModel::VolumeColumn:
            return Kind::Audio;
        case DeviceModel::SystemColumn:
            return Kind::Test;
        default:
            // Count marks a column with no panel; selectForColumn then hides the current one.
            return Kind::Count;
    }
}

}  // namespace

DeviceSettingPanels::DeviceSettingPanels(QWidget* host, DeviceClient* client, DeviceModel* model)
    : m_host(host), m_client(client), m_model(model) {}

DeviceSettingPanels::~DeviceSettingPanels() {
    for (DeviceSettingWidget* panel : m_panels) {
        delete panel;
    }
}

void DeviceSettingPanels::selectForColumn(int column, DeviceRecord* device) {
    if (column == DeviceModel::PlayColumn) {
        return;  // the test sound: the panel shown stays as it is
    }
    // A check-box click keeps the shown panel but still hands it the clicked device below.
    if (column != DeviceModel::CheckColumn) {
        const Kind kind = kindOfColumn(column);
        // Count has no slot in m_panels, so it is never looked up.
        DeviceSettingWidget* panel = kind == Kind::Count ? nullptr : panelFor(kind);
        if (panel) {
            show(panel);
        } else {
            hideCurrent();  // no panel may stay up and act on the device clicked before
        }
    }
    // After hideCurrent m_current is null, so no panel receives the device.
    if (m_current) {
        m_current->setDevice(device);
    }
}

DeviceSettingWidget* DeviceSettingPanels::panelFor(Kind kind) {
    // A reference to the slot, so a newly created panel is stored in the cache.
    DeviceSettingWidget*& panel = m_panels[static_cast<int>(kind)];
    if (!panel) {
        switch (kind) {
            case Kind::Name:
                panel = new NameSettingWidget(m_host, m_client, m_model);
                break;
            case Kind::Ip:
                panel = new IpSettingWidget(m_host, m_client, m_model);
                break;
            case Kind::Sip:
                panel = new SipSettingWidget(m_host, m_client, m_model);
                break;
            case Kind::Rtp:
                panel = new RtpSettingWidget(m_host, m_client, m_model);
                break;
            case Kind::Audio:
                panel = new AudioSettingWidget(m_host, m_client, m_model);
                break;
            case Kind::Test:
                panel = new TestSettingWidget(m_host, m_client, m_model);
                break;
            case Kind::Version:
                panel = new VersionSettingWidget(m_host, m_client, m_model);
                break;
            case Kind::Count:
                return nullptr;
        }
        // A panel is built with the host as parent, then detached and hidden until show() places
        // it.
        panel->setParent(nullptr);
        panel->hide();
    }
    return panel;
}

void DeviceSettingPanels::show(DeviceSettingWidget* panel) {
    // Showing the shown panel again keeps its parent and geometry.
    if (panel == m_current) {
        return;
    }
    hideCurrent();
    panel->setParent(m_host);
    // Uses the last rectangle given to setGeometry, which may still be empty.
    panel->setGeometry(m_rect);
    panel->show();
    m_current = panel;
}

void DeviceSettingPanels::hideCurrent() {
    if (m_current) {
        m_current->setParent(nullptr);
        m_current->hide();
        m_current = nullptr;
    }
}

void DeviceSettingPanels::setGeometry(const QRect& rect) {
    // Kept even with no panel shown, so a panel shown later gets it.
    m_rect = rect;
    if (m_current) {
        m_current->setGeometry(rect);
    }
}
