#pragma once
// Two network namespaces joined by a veth pair: quorva-devsim simulates devices on the device side,
// the device client under test runs on the host side inside this test process.

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "TestSupport.h"
#include "device/DeviceClient.h"
#include "device/DeviceRecord.h"

// Search results that release their records.
struct Records {
    QList<DeviceRecord*> list;
    Records() = default;
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    ~Records();
    DeviceRecord* byMac(const QString& mac) const;  // nullptr when absent
    QStringList macs() const;
};

class DeviceNetworkTest : public ::testing::Test {
protected:
    static constexpr int kSearchMs = 1500;

    void SetUp() override;
    void TearDown() override;

    // Starts a simulator on the device side with these arguments (plus the interface); waits for ready.
    qamtest::ChildProcess& startDevsim(const QStringList& arguments);
    // The device client on the host side, its capture open.
    void openClient();
    // Another device client on the same adapter (a second program on the host); call after openClient.
    std::unique_ptr<DeviceClient> openAnotherClient();
    void search(Records& found, int timeoutMs = kSearchMs);
    // A record as the search makes it for an ONVIF device at ip, without searching.
    static DeviceRecord* httpRecord(const QString& ip, const QString& mac);

    static QString mac(int index);  // the simulator's MAC of device number index
    static QString ip(int index);   // ... and its address (10.200.0.10 upwards)

    std::unique_ptr<qamtest::NetNamespacePair> m_net;
    std::unique_ptr<qamtest::ScopedNetns> m_scope;
    std::vector<std::unique_ptr<qamtest::ChildProcess>> m_devsims;
    std::unique_ptr<DeviceClient> m_client;
};
