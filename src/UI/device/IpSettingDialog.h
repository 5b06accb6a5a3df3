#pragma once
// Sets the addressing of each device: DHCP, or static addresses from parallel lists (entry i for device
// i). A static change reaches the record once its device confirmed; DHCP leaves the record as it is.
// GUI thread, except apply() (worker thread).

#include <QStringList>

#include "UI/device/DeviceSettingDialog.h"

class IpSettingDialog : public DeviceSettingDialog {
    Q_OBJECT
public:
    IpSettingDialog(QWidget* parent, DeviceClient* client);
    ~IpSettingDialog() override;

    void setDhcp(const QList<DeviceRecord*>& devices);
    void setStatic(const QList<DeviceRecord*>& devices, const QStringList& ips, const QStringList& gateways,
                   const QStringList& netmasks, const QStringList& dns1s, const QStringList& dns2s);
    bool isDhcp() const { return m_dhcp; }

protected:
    int apply(DeviceClient& client, DeviceRecord* copy, int index) override;

private:
    bool m_dhcp = true;
    QStringList m_ips, m_gateways, m_netmasks, m_dns1s, m_dns2s;
};
