// quorvactl's device commands end to end: the program runs in the host namespace, quorva-devsim in the
// device namespace.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "DeviceNetworkFixture.h"

namespace {

struct CliRun {
    int code = -1;
    QString out, err;
};

class QuorvactlDeviceTest : public DeviceNetworkTest {
protected:
    CliRun quorvactl(const QStringList& arguments, bool withAdapter = true) {
        qamtest::ChildProcess process;
        QStringList all = arguments;
        if (withAdapter) {
            all += {"--adapter", m_net->hostIf(), "--timeout", "1500"};
        }
        CliRun run;
        EXPECT_TRUE(process.start(qamtest::binDir() + "/quorvactl", all, m_net->host()));
        run.code = process.waitForExit(120000);
        run.out = process.output();
        run.err = process.errors();
        return run;
    }
    QJsonArray discover(const QStringList& extra = {}) {
        const CliRun run = quorvactl(QStringList{"discover", "--json"} + extra);
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << run.out.toStdString();
        return document.array();
    }
    static QJsonObject byMac(const QJsonArray& devices, const QString& mac) {
        for (const QJsonValue& device : devices) {
            if (device.toObject().value("mac").toString() == mac) {
                return device.toObject();
            }
        }
        return QJsonObject();
    }
    static QStringList macs(const QJsonArray& devices) {
        QStringList list;
        for (const QJsonValue& device : devices) {
            list << device.toObject().value("mac").toString();
        }
        return list;
    }
};

}  // namespace

TEST_F(QuorvactlDeviceTest, DiscoverJsonListsTheSimulatedDevicesWithTheirFieldsMapped) {
    startDevsim({"--count", "2", "--type", "kb40", "--attr", "custom=42"});
    startDevsim({"--mac-base", "02:51:b0:00:00:01", "--ip-base", "10.200.0.100", "--type", "Camera"});
    startDevsim({"--onvif", "1", "--assign-addresses", "--mac-base", "02:51:c0:00:00:01", "--ip-base",
                 "10.200.0.150", "--ip-mode="});
    startDevsim({"--name", "Twin", "--type", "NPRT60"});  // answers with the MAC of the first device again

    // As the main window lists them: supported types only, one row per MAC, sorted by MAC.
    const QJsonArray shown = discover();
    EXPECT_EQ(macs(shown), QStringList({mac(1), mac(2), "02:51:c0:00:00:01"}));

    const QJsonObject json = byMac(shown, mac(2));
    const QJsonObject expected{{"mac", mac(2)},           {"name", "Speaker 2"},
                               {"type", "kb40"},          {"ipMode", "static"},
                               {"version", "V2.4.1"},     {"ip", ip(2)},
                               {"gateway", "10.200.0.1"}, {"netmask", "255.255.255.0"},
                               {"dns1", "8.8.8.8"},       {"dns2", ""},
                               {"sn", "SN0251A0000002"},  {"uid", "uid-0251a0000002"},
                               {"transport", "frames"}};
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_EQ(json.value(it.key()), it.value()) << it.key().toStdString();
    }
    const QJsonObject extras = json.value("extras").toObject();
    EXPECT_EQ(extras.value("custom").toString(), "42");
    EXPECT_EQ(extras.value("id").toString(), "0");
    EXPECT_EQ(extras.value("method").toString(), "search");
    EXPECT_EQ(extras.value("result").toString(), "success");
    EXPECT_EQ(extras.value("micVolume").toString(), "50");
    for (const char* mapped : {"deviceType", "appVersion", "sIp", "IpMode", "mac", "name"}) {
        EXPECT_FALSE(extras.contains(mapped)) << mapped;
    }

    const QJsonObject onvif = byMac(shown, "02:51:c0:00:00:01");
    EXPECT_EQ(onvif.value("type").toString(), "KB40");
    EXPECT_EQ(onvif.value("ipMode").toString(), "DHCP");
    EXPECT_EQ(onvif.value("ip").toString(), "10.200.0.150");
    EXPECT_EQ(onvif.value("transport").toString(), "http");
    EXPECT_EQ(onvif.value("extras").toObject().value("searchType").toString(), "onvif");
    EXPECT_EQ(onvif.value("extras").toObject().value("httpPort").toString(), "80");

    // Every answer: the camera and the second answer for the same MAC too.
    const QJsonArray all = discover({"--all"});
    EXPECT_EQ(all.size(), 5);
    EXPECT_FALSE(byMac(all, "02:51:b0:00:00:01").isEmpty());
    EXPECT_EQ(macs(all).count(mac(1)), 2);
}

TEST_F(QuorvactlDeviceTest, SetNameChangesWhatTheNextDiscoveryShows) {
    startDevsim({"--count", "2"});
    const CliRun run = quorvactl({"set-name", "Foyer \"1\" & Ü", "--device", "02-51-A0-00-00-02"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("ok: %1 (%2)").arg(mac(2), ip(2)))) << run.out.toStdString();
    const QJsonArray devices = discover();
    EXPECT_EQ(byMac(devices, mac(2)).value("name").toString(), QStringLiteral("Foyer \"1\" & Ü"));
    EXPECT_EQ(byMac(devices, mac(1)).value("name").toString(), "Speaker 1");
}

TEST_F(QuorvactlDeviceTest, EveryFailedDeviceIsNamedWithItsReason) {
    qamtest::ChildProcess& devsim = startDevsim({"--count", "3", "--refuse", "2", "--silent", "3"});
    const CliRun run = quorvactl({"reboot", "--device", mac(3), "--device", mac(1), "--device", mac(2),
                                  "--device", "02:51:a0:00:00:99", "--command-timeout", "800"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("ok: %1 (%2)").arg(mac(1), ip(1)))) << run.out.toStdString();
    const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
    const QStringList failed = lines.filter("failed: ");
    ASSERT_EQ(failed.size(), 3) << run.err.toStdString();
    EXPECT_TRUE(failed[0].startsWith(QStringLiteral("failed: %1 (%2): refused").arg(mac(2), ip(2))))
        << failed[0].toStdString();
    EXPECT_TRUE(failed[1].startsWith(QStringLiteral("failed: %1 (%2): time-out").arg(mac(3), ip(3))))
        << failed[1].toStdString();
    EXPECT_EQ(failed[2], "failed: 02:51:a0:00:00:99: not found");
    // Applied in MAC order, whatever the order on the command line.
    ASSERT_TRUE(devsim.waitForLine(mac(3) + " reboot silent", 5000));
    const QString log = devsim.output();
    EXPECT_LT(log.indexOf(mac(1) + " reboot"), log.indexOf(mac(2) + " reboot"));
    EXPECT_LT(log.indexOf(mac(2) + " reboot"), log.indexOf(mac(3) + " reboot"));
}

TEST_F(QuorvactlDeviceTest, StaticAddressesForManyDevicesStayInTheSubnetOrAreRefused) {
    qamtest::ChildProcess& devsim = startDevsim({"--count", "3"});
    struct Usage {
        QStringList arguments;
    };
    const Usage mistakes[] = {
        {{"set-ip", "static", "10.200.0.254", "10.200.0.1", "255.255.255.0",
          "--all-devices"}},  // same address thrice
        {{"set-ip", "static", "10.200.0.300", "10.200.0.1", "255.255.255.0", "--device", mac(1)}},
        {{"set-ip", "static", "10.200.0.5", "10.200.0.1", "--device", mac(1)}},
        {{"set-ip", "dhcp"}},  // no device named
        {{"set-name", "x", "--device", "not-a-mac"}},
        {{"volume", "101", "5", "0", "--device", mac(1)}},
        {{"set-sip", "/nonexistent.json", "--device", mac(1)}},
        // Refused before any device is changed: three devices, two free hosts; a gateway elsewhere; a
        // netmask with a hole.
        {{"set-ip", "static", "10.200.0.253", "10.200.0.254", "255.255.255.252", "--all-devices",
          "--consecutive"}},
        {{"set-ip", "static", "10.200.0.20", "10.200.1.1", "255.255.255.0", "--all-devices",
          "--consecutive"}},
        {{"set-ip", "static", "10.200.0.20", "10.200.0.1", "255.0.255.0", "--device", mac(1)}},
    };
    for (const Usage& mistake : mistakes) {
        SCOPED_TRACE(mistake.arguments.join(' ').toStdString());
        EXPECT_EQ(quorvactl(mistake.arguments).code, 2);
    }
    const CliRun run = quorvactl({"set-ip", "static", "10.200.0.254", "10.200.0.1", "255.255.255.0",
                                  "1.1.1.1", "8.8.4.4", "--all-devices", "--consecutive"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    ASSERT_TRUE(devsim.waitForLine("SetIp ok static 10.200.0.3", 5000));
    EXPECT_EQ(devsim.output().count("SetIp"), 3) << "a refused plan reached a device";
    const QJsonArray devices = discover();
    // Broadcast .255, network .0 and gateway .1 are skipped.
    EXPECT_EQ(byMac(devices, mac(1)).value("ip").toString(), "10.200.0.254");
    EXPECT_EQ(byMac(devices, mac(2)).value("ip").toString(), "10.200.0.2");
    EXPECT_EQ(byMac(devices, mac(3)).value("ip").toString(), "10.200.0.3");
    EXPECT_EQ(byMac(devices, mac(3)).value("dns2").toString(), "8.8.4.4");
}

TEST_F(QuorvactlDeviceTest, SipFileRoundTripAndFirmwareUpgrade) {
    startDevsim({"--count", "1", "--onvif", "1", "--assign-addresses"});
    QTemporaryDir folder;
    QFile accounts(folder.filePath("sip.json"));
    ASSERT_TRUE(accounts.open(QIODevice::WriteOnly));
    accounts.write(
        R"({"sip0": {"protocol": "udp", "account": "1001", "password": "a\"b&c", "serverHost": "10.200.0.1",
                                "serverPort": 5060, "expires": "300"},
                       "sip1": {"account": "1002", "serverHost": "pbx"}})");
    accounts.close();
    CliRun run = quorvactl({"set-sip", accounts.fileName(), "--all-devices"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    run = quorvactl({"get-sip", "--all-devices"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QJsonArray read = QJsonDocument::fromJson(run.out.toUtf8()).array();
    ASSERT_EQ(read.size(), 2) << run.out.toStdString();
    for (const QJsonValue& device : read) {
        const QJsonObject sip0 = device.toObject().value("sip0").toObject();
        EXPECT_EQ(sip0.value("password").toString(), "a\"b&c");
        EXPECT_EQ(sip0.value("serverPort").toString(), "5060");
        EXPECT_EQ(device.toObject().value("sip1").toObject().value("serverHost").toString(), "pbx");
    }

    QFile firmware(folder.filePath("update.bin"));
    ASSERT_TRUE(firmware.open(QIODevice::WriteOnly));
    firmware.write(QByteArray(5000, '\x01'));
    firmware.close();
    const QString onvif = mac(2);
    run = quorvactl(
        {"upgrade", firmware.fileName(), "--device", onvif, "--account", "admin", "--password", "wrong"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains("login refused")) << run.err.toStdString();
    run = quorvactl({"set-account", "installer", "s3cret&=", "--device", onvif});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    run = quorvactl({"upgrade", firmware.fileName(), "--device", onvif, "--account", "installer",
                     "--password", "s3cret&="});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("uploaded update.bin")) << run.out.toStdString();
}
