#include "platform/NetworkAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cstring>

namespace {

std::array<uint8_t, 4> bytesOf(const sockaddr* address) {
    std::array<uint8_t, 4> bytes{};
    if (address && address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(bytes.data(), &in->sin_addr.s_addr, 4);  // network order = dotted order
    }
    return bytes;
}

QString readSmallFile(const QString& path, qint64 limit = 4096) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.read(limit));
}

}  // namespace

QString NetworkAdapter::description() const {
    return label.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, label);
}

namespace NetworkAdapters {

QMap<QString, std::array<uint8_t, 4>> parseDefaultGateways(const QString& routeTable) {
    QMap<QString, std::array<uint8_t, 4>> gateways;
    const QStringList lines = routeTable.split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the header line does not parse.
        if (fields.size() < 8) {
            continue;
        }
        bool okDestination = false, okGateway = false, okFlags = false, okMask = false;
        const uint32_t destination = fields[1].toUInt(&okDestination, 16);
        const uint32_t gateway = fields[2].toUInt(&okGateway, 16);
        const uint32_t flags = fields[3].toUInt(&okFlags, 16);
        const uint32_t mask = fields[7].toUInt(&okMask, 16);
        constexpr uint32_t kRouteUp = 0x1, kRouteGateway = 0x2;
        if (!okDestination || !okGateway || !okFlags || !okMask || destination != 0 || mask != 0 ||
            (flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway) ||
            gateways.contains(fields[0])) {
            continue;
        }
        // The kernel prints the address as the host-order value of a network-order word.
        std::array<uint8_t, 4> bytes{};
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<uint8_t>((gateway >> (8 * i)) & 0xff);
        }
        gateways.insert(fields[0], bytes);
    }
    return gateways;
}

bool isVirtualOrTunnel(const NetworkAdapter& adapter) {
    if (adapter.label == QLatin1String("Bridge") || adapter.label == QLatin1String("Virtual") ||
        adapter.label == QLatin1String("Loopback")) {
        return true;
    }
    // Names the usual container, hypervisor and VPN tools give their interfaces.
    static const char* const prefixes[] = {"docker", "br-", "virbr", "veth",    "vnet",    "vboxnet",
                                           "vmnet",  "lxc", "lxdbr", "cni",     "flannel", "podman",
                                           "tun",    "tap", "wg",    "ppp",     "zt",      "tailscale",
                                           "ipsec",  "vpn", "utun",  "nordlynx"};
    for (const char* prefix : prefixes) {
        if (adapter.name.startsWith(QLatin1String(prefix))) {
            return true;
        }
    }
    return false;
}

int preference(const NetworkAdapter& adapter) {
    const bool addressed = adapter.up && adapter.ipv4 != std::array<uint8_t, 4>{};
    if (!addressed) {
        return 3;
    }
    if (!adapter.carrier || isVirtualOrTunnel(adapter)) {
        return 2;
    }
    return adapter.label == QLatin1String("Wireless") ? 1 : 0;
}

QString labelFor(const QString& folder) {
    const QDir dir(folder);
    if (dir.exists(QStringLiteral("wireless")) || dir.exists(QStringLiteral("phy80211"))) {
        return QStringLiteral("Wireless");
    }
    if (dir.exists(QStringLiteral("bridge"))) {
        return QStringLiteral("Bridge");
    }
    if (dir.exists(QStringLiteral("bonding"))) {
        return QStringLiteral("Bond");
    }
    const QString devType = readSmallFile(dir.filePath(QStringLiteral("uevent")));
    if (devType.contains(QStringLiteral("DEVTYPE=vlan"))) {
        return QStringLiteral("VLAN");
    }
    if (readSmallFile(dir.filePath(QStringLiteral("type"))).trimmed() == QLatin1String("772")) {
        return QStringLiteral("Loopback");
    }
    // Physical adapters have a device link to their bus; veth, dummy, tap and the like do not.
    if (QFileInfo(dir.filePath(QStringLiteral("device"))).exists()) {
        return QStringLiteral("Ethernet");
    }
    return QStringLiteral("Virtual");
}

QList<NetworkAdapter> list() {
    QList<NetworkAdapter> adapters;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        return adapters;
    }
    QMap<QString, int> indexOf;  // name -> interface index, for the system's order
    // Hardware entries first: they define which interfaces take part.
    for (const ifaddrs* entry = all; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET ||
            (entry->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        if (link->sll_halen != 6 || indexOf.contains(name)) {
            continue;
        }
        NetworkAdapter adapter;
        adapter.name = name;
        std::memcpy(adapter.mac.data(), link->sll_addr, 6);
        adapter.up = (entry->ifa_flags & IFF_UP) != 0;
        adapter.label = labelFor(QStringLiteral("/sys/class/net/") + name);
        adapter.carrier = (entry->ifa_flags & IFF_RUNNING) != 0;  // IFF_RUNNING: operational, carrier present
        indexOf.insert(name, link->sll_ifindex);
        adapters.append(adapter);
    }
    // The first IPv4 address of each.
    for (const ifaddrs* entry = all; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        for (NetworkAdapter& adapter : adapters) {
            if (adapter.name == name && adapter.ipv4 == std::array<uint8_t, 4>{}) {
                adapter.ipv4 = bytesOf(entry->ifa_addr);
                adapter.netmask = bytesOf(entry->ifa_netmask);
            }
        }
    }
    freeifaddrs(all);
    // thread-self: the routes of the calling thread's network namespace, which may differ from the process's.
    QString routes = readSmallFile(QStringLiteral("/proc/thread-self/net/route"), 1 << 20);
    if (routes.isEmpty()) {
        routes = readSmallFile(QStringLiteral("/proc/net/route"), 1 << 20);
    }
    const auto gateways = parseDefaultGateways(routes);
    for (NetworkAdapter& adapter : adapters) {
        adapter.gateway = gateways.value(adapter.name);
    }
    // Adapters that are up and have an address come first, so the fallback choice is one that can
    // reach devices; within each group the interface index keeps the system's order.
    const auto usable = [](const NetworkAdapter& a) { return a.up && a.ipv4 != std::array<uint8_t, 4>{}; };
    std::stable_sort(adapters.begin(), adapters.end(), [&](const auto& a, const auto& b) {
        if (usable(a) != usable(b)) {
            return usable(a);
        }
        return indexOf.value(a.name) < indexOf.value(b.name);
    });
    return adapters;
}

}  // namespace NetworkAdapters
