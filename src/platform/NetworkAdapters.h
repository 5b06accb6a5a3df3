#pragma once
// The machine's Ethernet-like network adapters as the device search sees them: name, readable
// label, hardware address, first IPv4 address with its netmask, and the default gateway.
// Any thread: list() reads the system tables each time and keeps no state.

#include <QList>
#include <QMap>
#include <QString>
#include <array>
#include <cstdint>

struct NetworkAdapter {
    QString name;   // interface name, e.g. "eth0"; what the capture library opens
    QString label;  // "Ethernet", "Wireless", "Bridge", "Virtual", ...
    std::array<uint8_t, 6> mac{};
    std::array<uint8_t, 4> ipv4{};     // zero when the interface has no IPv4 address
    std::array<uint8_t, 4> netmask{};  // of ipv4
    std::array<uint8_t, 4> gateway{};  // first default gateway through this interface, or zero
    bool up = false;
    bool carrier = false;  // a link partner is there (cable plugged, access point joined)

    // "eth0 (Ethernet)": the name plus a label an installer recognises.
    QString description() const;
};

namespace NetworkAdapters {

// Interfaces with a 6-byte hardware address: those that are up with an IPv4 address first, then the
// others, each group in interface index order. Loopback is left out: device frames never reach a device
// through it, so offering it only invites a wrong pick.
QList<NetworkAdapter> list();

// How likely the adapter reaches devices when the user chose none: 0 (best) a wired adapter that is up,
// has a carrier and an IPv4 address; 1 the same on a wireless adapter; 2 any other that is up with an
// IPv4 address (bridges, container and virtual links, VPN tunnels, no carrier); 3 the rest.
int preference(const NetworkAdapter& adapter);
// Bridges, veth/tap/dummy links, container and hypervisor networks, VPN tunnels: never the
// installer's own cable to the devices.
bool isVirtualOrTunnel(const NetworkAdapter& adapter);

// Default gateways per interface from the text of /proc/net/route (first default route wins).
QMap<QString, std::array<uint8_t, 4>> parseDefaultGateways(const QString& routeTable);

// Readable kind of an interface from its sysfs folder (/sys/class/net/<name>).
QString labelFor(const QString& sysfsFolder);

}  // namespace NetworkAdapters
