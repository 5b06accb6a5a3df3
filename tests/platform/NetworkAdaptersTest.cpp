// The Linux adapter table: routes, labels, and the list read inside a namespace built for the test.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "platform/NetworkAdapters.h"

TEST(NetworkAdaptersTest, DefaultGatewaysFromTheRouteTable) {
    const QString table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0201A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"   // a second default: first wins
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"   // on-link network, no gateway
        "wlan0\t00000000\t0100000A\t0001\t0\t0\t600\t00000000\t0\t0\t0\n"  // not flagged as a gateway route
        "tun0\t00000000\t FE00000A\t0003\t0\t0\t50\t00000000\t0\t0\t0\n"
        "broken line\n";
    const auto gateways = NetworkAdapters::parseDefaultGateways(table);
    EXPECT_EQ(gateways.value("eth0"), (std::array<uint8_t, 4>{192, 168, 1, 1}));
    EXPECT_FALSE(gateways.contains("wlan0"));
    EXPECT_EQ(gateways.value("tun0"), (std::array<uint8_t, 4>{10, 0, 0, 254}));
    EXPECT_EQ(gateways.size(), 2);
}

TEST(NetworkAdaptersTest, LabelsFromTheInterfaceFolder) {
    QTemporaryDir root;
    struct Case {
        const char* name;
        const char* entry;  // a folder or file inside the interface folder, or nullptr
        const char* typeFile;
        const char* label;
    };
    const Case cases[] = {
        {"wlan0", "wireless", "1", "Wireless"}, {"br0", "bridge", "1", "Bridge"},
        {"bond0", "bonding", "1", "Bond"},      {"eth0", "device", "1", "Ethernet"},
        {"veth0", nullptr, "1", "Virtual"},     {"lo", nullptr, "772", "Loopback"},
    };
    for (const Case& c : cases) {
        const QString folder = root.filePath(QString::fromLatin1(c.name));
        QDir().mkpath(folder);
        if (c.entry) {
            QDir().mkpath(folder + "/" + c.entry);
        }
        QFile type(folder + "/type");
        ASSERT_TRUE(type.open(QIODevice::WriteOnly));
        type.write(QByteArray(c.typeFile) + "\n");
        type.close();
        EXPECT_EQ(NetworkAdapters::labelFor(folder), QString::fromLatin1(c.label)) << c.name;
    }
    NetworkAdapter adapter;
    adapter.name = "eth0";
    adapter.label = "Ethernet";
    EXPECT_EQ(adapter.description(), "eth0 (Ethernet)");
}

TEST(NetworkAdaptersTest, ListReadsAddressesAndGatewaysOfTheCallersNamespace) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("ip");
    qamtest::NetNamespacePair net;
    ASSERT_TRUE(net.ok()) << net.error().toStdString();
    for (const QString& command :
         {QStringLiteral("ip link set %1 address 02:12:34:56:78:9a").arg(net.hostIf()),
          QStringLiteral("ip route add default via 10.200.0.254 dev %1").arg(net.hostIf()),
          QStringLiteral("ip link add qamidle type veth peer name qamidlep")}) {  // down, no address
        ASSERT_EQ(net.execIn(net.host(), command), 0) << command.toStdString();
    }
    QList<NetworkAdapter> adapters;
    {
        qamtest::ScopedNetns scope(net.host());
        ASSERT_TRUE(scope.ok());
        adapters = NetworkAdapters::list();
    }
    QStringList names;
    for (const NetworkAdapter& adapter : adapters) {
        names << adapter.name;
    }
    // Up and addressed first; loopback never.
    ASSERT_EQ(names.first(), net.hostIf()) << names.join(' ').toStdString();
    EXPECT_FALSE(names.contains("lo"));
    EXPECT_TRUE(names.contains("qamidle"));
    const NetworkAdapter& host = adapters.first();
    EXPECT_EQ(host.mac, (std::array<uint8_t, 6>{0x02, 0x12, 0x34, 0x56, 0x78, 0x9a}));
    EXPECT_EQ(host.ipv4, (std::array<uint8_t, 4>{10, 200, 0, 1}));
    EXPECT_EQ(host.netmask, (std::array<uint8_t, 4>{255, 255, 255, 0}));
    EXPECT_EQ(host.gateway, (std::array<uint8_t, 4>{10, 200, 0, 254}));
    EXPECT_TRUE(host.up);
    for (const NetworkAdapter& adapter : adapters) {
        if (adapter.name == "qamidle") {
            EXPECT_EQ(adapter.ipv4, (std::array<uint8_t, 4>{}));
            EXPECT_FALSE(adapter.up);
        }
    }
}
