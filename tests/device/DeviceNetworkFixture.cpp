/*
 * Gives each device test a fresh pair of network namespaces (it needs root and the ip tool),
 * simulator processes on the device side, and device clients opened from inside the host
 * namespace. SetUp builds the namespace pair. openClient enters the host namespace and keeps it
 * entered until TearDown, which undoes everything in reverse order. Records owns the search
 * results and releases them.
 */
#include "DeviceNetworkFixture.h"

#include <algorithm>

#include "device/AdapterInfo.h"

Records::~Records() {
    for (DeviceRecord* record : list) {
        // Copying is deleted in the header, so each record is released exactly once.
        record->release();
    }
}

DeviceRecord* Records::byMac(const QString& mac) const {
    for (DeviceRecord* record : list) {
        // mac() produces lowercase hex, so a case-insensitive match also finds records that store
        // uppercase.
        if (record->mac.compare(mac, Qt::CaseInsensitive) == 0) {
            return record;
        }
    }
    return nullptr;
}

QStringList Records::macs() const {
    QStringList macs;
    for (const DeviceRecord* record : list) {
        macs << record->mac;
    }
    // Sorting lets tests compare against a fixed list, whatever order the replies arrived in.
    macs.sort();
    return macs;
}

void DeviceNetworkTest::SetUp() {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("ip");
    m_net = std::make_unique<qamtest::NetNamespacePair>();
    ASSERT_TRUE(m_net->ok()) << m_net->error().toStdString();
}

void DeviceNetworkTest::TearDown() {
    m_client.reset();  // its threads end before the namespace is left
    m_scope.reset();
    // The simulators run in the device namespace, so each gets up to 3000 ms to end before m_net
    // removes the namespaces.
    for (auto& devsim : m_devsims) {
        devsim->terminate(3000);
    }
    m_devsims.clear();
    m_net.reset();
}

qamtest::ChildProcess& DeviceNetworkTest::startDevsim(const QStringList& arguments) {
    m_devsims.push_back(std::make_unique<qamtest::ChildProcess>());
    qamtest::ChildProcess& devsim = *m_devsims.back();
    const QStringList all = QStringList{"--interface", m_net->devIf()} + arguments;
    EXPECT_TRUE(devsim.start(qamtest::binDir() + "/quorva-devsim", all, m_net->dev()));
    // On a timeout the simulator's error output explains the failure, and the reference is
    // returned anyway.
    EXPECT_TRUE(devsim.waitForLine("ready", 15000)) << devsim.errors().toStdString();
    return devsim;
}

namespace {

// Opens client on the interface named name (the caller is in its namespace); empty text or why it failed.
QString openOn(DeviceClient& client, const QString& name) {
    client.setCommandTimeout(1500);
    std::unique_ptr<AdapterList> adapters(client.listAdapters());
    const AdapterInfo* adapter = nullptr;
    // There is no break, so if several adapters match, the last one is used.
    for (int i = 0; i < adapters->size(); ++i) {
        if (adapters->at(i)->pcapName == name) {
            adapter = adapters->at(i);
        }
    }
    if (!adapter) {
        return QStringLiteral("host interface not listed");
    }
    client.openAdapter(adapter);
    return client.waitCaptureOpen(10000) ? QString() : QStringLiteral("capture did not open");
}

}  // namespace

void DeviceNetworkTest::openClient() {
    m_scope = std::make_unique<qamtest::ScopedNetns>(m_net->host());
    ASSERT_TRUE(m_scope->ok());
    m_client = std::make_unique<DeviceClient>();
    const QString error = openOn(*m_client, m_net->hostIf());
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
}

std::unique_ptr<DeviceClient> DeviceNetworkTest::openAnotherClient() {
    auto client = std::make_unique<DeviceClient>();
    // This relies on the host namespace entered by openClient.
    const QString error = openOn(*client, m_net->hostIf());
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return client;
}

void DeviceNetworkTest::search(Records& found, int timeoutMs) {
    ASSERT_EQ(m_client->search(found.list, timeoutMs), 0);
}

DeviceRecord* DeviceNetworkTest::httpRecord(const QString& ip, const QString& mac) {
    auto* record = new DeviceRecord;
    record->setSearchType("onvif");
    record->ip = ip;
    record->mac = mac;
    record->parseIp(ip);
    record->parseMac(mac);
    return record;
}

// For example, index 300 gives 300>>8 = 1 and 300&0xff = 44, which is "02:51:a0:00:01:2c".
QString DeviceNetworkTest::mac(int index) {
    return QStringLiteral("02:51:a0:00:%1:%2")
        .arg(index >> 8, 2, 16, QLatin1Char('0'))
        .arg(index & 0xff, 2, 16, QLatin1Char('0'));
}

QString DeviceNetworkTest::ip(int index) {
    // Index 1 gives 10.200.0.10.
    return QStringLiteral("10.200.0.%1").arg(9 + index);
}
