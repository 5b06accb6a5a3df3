/*
 * Applies DHCP or static addressing to each device. setDhcp() or setStatic() hands over the
 * devices through setDevices(), so one of them must come before the worker starts. apply() runs on
 * the worker thread and reads the mode and the lists that the call stored.
 */
#include "UI/device/IpSettingDialog.h"

#include "device/DeviceActions.h"

IpSettingDialog::IpSettingDialog(QWidget* parent, DeviceClient* client)
    : DeviceSettingDialog(parent, client) {}

IpSettingDialog::~IpSettingDialog() {
    stopWorker();  // apply() belongs to this class
}

void IpSettingDialog::setDhcp(const QList<DeviceRecord*>& devices) {
    setDevices(devices);
    m_dhcp = true;
}

void IpSettingDialog::setStatic(const QList<DeviceRecord*>& devices, const QStringList& ips,
                                const QStringList& gateways, const QStringList& netmasks,
                                const QStringList& dns1s, const QStringList& dns2s) {
    setDevices(devices);
    m_dhcp = false;
    m_ips = ips;
    m_gateways = gateways;
    m_netmasks = netmasks;
    m_dns1s = dns1s;
    m_dns2s = dns2s;
}

int IpSettingDialog::apply(DeviceClient& client, DeviceRecord* copy, int index) {
    if (m_dhcp) {
        return DeviceActions::setDhcp(client, copy);
    }
    // QStringList::value gives an empty string past the end, so a shorter gateway or DNS list
    // sends empty text.
    const auto at = [index](const QStringList& list) { return list.value(index); };
    // A device without an address entry returns -1 and is not confirmed, so its record stays as it
    // is.
    if (index >= m_ips.size()) {
        return -1;
    }
    return DeviceActions::setStaticIp(client, copy, at(m_ips), at(m_gateways), at(m_netmasks), at(m_dns1s),
                                      at(m_dns2s));
}
