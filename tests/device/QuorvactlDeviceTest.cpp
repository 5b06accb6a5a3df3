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
    // How many searches the simulator answered, once it has answered the one just made.
    static int searchesAnswered(qamtest::ChildProcess& devsim) {
        EXPECT_TRUE(devsim.waitForLine(" answers", 5000));
        return static_cast<int>(devsim.output().count(QStringLiteral(" answers")));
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
    bool isNumber = false;
    extras.value("id").toString().toUInt(&isNumber);  // the search's id: where it starts is random
    EXPECT_TRUE(isNumber) << extras.value("id").toString().toStdString();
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
    CliRun run = quorvactl({"set-sip", accounts.fileName(), "--all-devices", "--verbose"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    // The frames shown by --verbose hold no password.
    EXPECT_TRUE(run.err.contains(R"("method":"SetSipSettings")")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(R"("password" : "***")")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(R"(a\"b&c)")) << run.err.toStdString();
    // Passwords are printed only when asked for; a file without them (get-sip's own output) keeps the
    // devices' passwords.
    run = quorvactl({"get-sip", "--all-devices"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains("password")) << run.out.toStdString();
    QFile copy(folder.filePath("copy.json"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(QJsonDocument(QJsonDocument::fromJson(run.out.toUtf8()).array().first().toObject()).toJson());
    copy.close();
    run = quorvactl({"set-sip", copy.fileName(), "--all-devices"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    run = quorvactl({"get-sip", "--all-devices", "--show-passwords"});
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
    EXPECT_TRUE(run.out.contains("account installer")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("digest")) << run.out.toStdString();
    run = quorvactl({"upgrade", firmware.fileName(), "--device", onvif, "--account", "installer",
                     "--password", "s3cret&="});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("uploaded update.bin")) << run.out.toStdString();
}

TEST_F(QuorvactlDeviceTest, DevicesByAddressResultsAsJsonAndWholeSiteChangesNeedYes) {
    qamtest::ChildProcess& devsim = startDevsim({"--count", "3"});
    // A fourth device with the third one's address (two factory-fresh devices do that).
    startDevsim({"--mac-base", "02:51:b0:00:00:01", "--ip-base", ip(3)});
    struct Refused {
        QStringList arguments;
    };
    const Refused unconfirmed[] = {
        {{"reboot", "--all-devices"}},
        {{"reset", "--all-devices"}},
        {{"set-name", "Same", "--all-devices"}},
        {{"set-name", "x", "--device", "10.200.0.300"}},
    };
    for (const Refused& c : unconfirmed) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CliRun run = quorvactl(c.arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(c.arguments.contains("--device") || run.err.contains("--yes")) << run.err.toStdString();
    }

    CliRun run = quorvactl({"set-name", "By address", "--device", ip(2), "--json"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    const QJsonObject named = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(
        named,
        QJsonObject({{"command", "set-name"},
                     {"failed", 0},
                     {"results", QJsonArray{QJsonObject{{"mac", mac(2)}, {"ip", ip(2)}, {"ok", true}}}}}))
        << run.out.toStdString();
    EXPECT_EQ(searchesAnswered(devsim), 1) << "a refused command searched";
    EXPECT_EQ(byMac(discover(), mac(2)).value("name").toString(), "By address");

    // An address two devices share names neither; an absent one is reported in the JSON too.
    run = quorvactl({"reboot", "--device", ip(3), "--device", "10.200.0.99", "--device", mac(1), "--json"});
    EXPECT_EQ(run.code, 1);
    const QJsonArray results = QJsonDocument::fromJson(run.out.toUtf8()).object().value("results").toArray();
    ASSERT_EQ(results.size(), 3) << run.out.toStdString();
    EXPECT_EQ(results[0].toObject().value("mac").toString(), mac(1));
    EXPECT_TRUE(results[0].toObject().value("ok").toBool());
    EXPECT_EQ(results[1].toObject().value("device").toString(), ip(3));
    EXPECT_TRUE(results[1].toObject().value("error").toString().contains("2 devices have this address"));
    EXPECT_EQ(results[2].toObject(),
              QJsonObject({{"device", "10.200.0.99"}, {"ok", false}, {"error", "not found"}}));
    EXPECT_FALSE(devsim.output().contains(mac(3) + " reboot")) << devsim.output().toStdString();

    run = quorvactl({"reboot", "--all-devices", "--yes"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(devsim.waitForLine(mac(3) + " reboot", 5000));
}

TEST_F(QuorvactlDeviceTest, SetRtpChangesOnlyTheEntriesGiven) {
    startDevsim({"--count", "1", "--onvif", "1", "--assign-addresses"});
    const auto entries = [this](const QString& device) {
        const CliRun run = quorvactl({"get-rtp", "--json", "--device", device});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        QStringList texts;
        for (const QJsonValue& e :
             QJsonDocument::fromJson(run.out.toUtf8()).array().first()["rtp"].toArray()) {
            const QJsonObject o = e.toObject();
            texts << (o["rtpIP"].toString().isEmpty()
                          ? QStringLiteral("-")
                          : QStringLiteral("%1:%2").arg(o["rtpIP"].toString()).arg(o["rtpPort"].toInt()));
        }
        return texts;
    };
    for (const QString& device : {mac(1), mac(2)}) {  // over frames and over HTTP
        SCOPED_TRACE(device.toStdString());
        CliRun run = quorvactl(
            {"set-rtp", "--entry", "2=239.0.0.2:5002", "--entry", "10=239.0.0.10:5010", "--device", device});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        run = quorvactl({"set-rtp", "--entry", "5=239.0.0.5:5005", "--entry", "2=", "--device", device});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_EQ(entries(device),
                  QStringList({"-", "-", "-", "-", "239.0.0.5:5005", "-", "-", "-", "-", "239.0.0.10:5010"}));
    }
    for (const char* bad :
         {"0=239.0.0.1:5000", "11=239.0.0.1:5000", "3=239.0.0.1", "3=239.0.0.300:5000", "3"}) {
        EXPECT_EQ(quorvactl({"set-rtp", "--entry", bad, "--device", mac(1)}).code, 2) << bad;
    }
}

TEST_F(QuorvactlDeviceTest, ProvisionConfiguresEveryRowAfterOneSearch) {
    qamtest::ChildProcess& devsim = startDevsim({"--count", "3"});
    QTemporaryDir folder;
    const auto csv = [&folder](const QString& name, const QByteArray& text) {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(qamtest::writeFile(path, text));
        return path;
    };
    // Problems anywhere in the file stop it before the search: no device is touched.
    const QByteArray header = "mac,name,mode,ip,netmask,gateway,dns1,dns2,mic,out,rtp1,rtp3\n";
    const QByteArray broken[] = {
        "mac,name,colour\n02:51:a0:00:00:01,a,red\n",
        header + "02:51:a0:00:00:0g,a\n",
        header + "+2+5+a+0+0+1,a\n",  // signs are no hex digits
        header + "02:51:a0:00:00: 1,a\n",
        header + "02:51:a0:00:00:01,,static,10.200.0.50,255.255.255.0\n",
        header + "02:51:a0:00:00:01,,static,10.200.0.50,255.255.255.0,10.200.1.1\n",
        header + "02:51:a0:00:00:01,,static,10.200.0.50,255.0.255.0,10.200.0.1\n",
        header + "02:51:a0:00:00:01,,dhcp,10.200.0.50\n",
        header + "02:51:a0:00:00:01,,,,,,,,101\n",
        header + "02:51:a0:00:00:01,,,,,,,,,,239.1.1.1\n",
        header + "02:51:a0:00:00:01,a\n02-51-A0-00-00-01,b\n",
        header +
            "02:51:a0:00:00:01,,static,10.200.0.50,255.255.255.0,10.200.0.1\n"
            "02:51:a0:00:00:02,,static,10.200.0.50,255.255.255.0,10.200.0.1\n",
    };
    for (const QByteArray& text : broken) {
        SCOPED_TRACE(text.toStdString());
        const CliRun run = quorvactl({"provision", csv("broken.csv", text)});
        EXPECT_EQ(run.code, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("line ") || run.err.contains("header")) << run.err.toStdString();
    }

    ASSERT_EQ(quorvactl({"set-rtp", "--entry", "2=239.0.0.2:5002", "--entry", "3=239.0.0.3:5003", "--device",
                         mac(1)})
                  .code,
              0);
    EXPECT_EQ(searchesAnswered(devsim), 1) << "a broken file reached the network";
    const QString site = csv("site.csv", header +
                                             "# first floor\n"
                                             "02:51:a0:00:00:01,\"Hall, \"\"north\"\"\",static,10.200.0.51,"
                                             "255.255.255.0,10.200.0.1,1.1.1.1,,30,,239.1.1.1:5004,off\n"
                                             "02-51-A0-00-00-02,,dhcp\n"
                                             "0251a0000003,Speaker 3\n"
                                             "02:51:a0:00:00:99,Ghost\n");
    // The dry run reads but changes nothing.
    CliRun run = quorvactl({"provision", site, "--dry-run", "--json"});
    EXPECT_EQ(run.code, 1) << run.err.toStdString();  // the ghost is not there
    QJsonObject report = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_TRUE(report["dryRun"].toBool());
    QJsonArray devices = report["devices"].toArray();
    ASSERT_EQ(devices.size(), 4) << run.out.toStdString();
    const QStringList firstChanges = [&] {
        QStringList list;
        for (const QJsonValue& c : devices[0].toObject()["changes"].toArray()) {
            list << c.toString();
        }
        return list;
    }();
    EXPECT_EQ(
        firstChanges,
        QStringList({"name \"Speaker 1\" -> \"Hall, \"north\"\"", "volume mic 50 out 80 -> mic 30 out 80",
                     "rtp1 - -> 239.1.1.1:5004", "rtp3 239.0.0.3:5003 -> -",
                     "address static 10.200.0.10 netmask 255.255.255.0 gateway 10.200.0.1 dns 8.8.8.8 - -> "
                     "static 10.200.0.51 netmask 255.255.255.0 gateway 10.200.0.1 dns 1.1.1.1 -"}));
    const QStringList expectedResults{"would change", "would change", "unchanged", "failed"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(devices[i].toObject()["result"].toString(), expectedResults[i]) << i;
    }
    EXPECT_EQ(devices[3].toObject()["error"].toString(), "not found");
    const QJsonArray untouched = discover();
    EXPECT_EQ(byMac(untouched, mac(1))["name"].toString(), "Speaker 1");
    EXPECT_EQ(byMac(untouched, mac(1))["ip"].toString(), ip(1));
    EXPECT_EQ(byMac(untouched, mac(1))["extras"].toObject()["micVolume"].toString(), "50");
    EXPECT_EQ(byMac(untouched, mac(2))["ipMode"].toString(), "static");

    run = quorvactl({"provision", site, "--json"});
    EXPECT_EQ(run.code, 1) << run.err.toStdString();
    devices = QJsonDocument::fromJson(run.out.toUtf8()).object()["devices"].toArray();
    ASSERT_EQ(devices.size(), 4) << run.out.toStdString();
    const QStringList doneResults{"changed", "changed", "unchanged", "failed"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(devices[i].toObject()["result"].toString(), doneResults[i]) << i;
    }
    const QJsonArray found = discover();
    const QJsonObject first = byMac(found, mac(1));
    EXPECT_EQ(first["name"].toString(), "Hall, \"north\"");
    EXPECT_EQ(first["ip"].toString(), "10.200.0.51");
    EXPECT_EQ(first["dns1"].toString(), "1.1.1.1");
    EXPECT_EQ(first["extras"].toObject()["micVolume"].toString(), "30");
    EXPECT_EQ(first["extras"].toObject()["outVolume"].toString(), "80");
    EXPECT_EQ(byMac(found, mac(2))["ipMode"].toString(), "dhcp");
    run = quorvactl({"get-rtp", "--json", "--device", mac(1)});
    const QJsonArray rtp = QJsonDocument::fromJson(run.out.toUtf8()).array().first()["rtp"].toArray();
    ASSERT_EQ(rtp.size(), 10) << run.out.toStdString();
    EXPECT_EQ(rtp[0]["rtpIP"].toString(), "239.1.1.1");
    EXPECT_EQ(rtp[1]["rtpIP"].toString(), "239.0.0.2");  // not in the file: kept
    EXPECT_EQ(rtp[2]["rtpIP"].toString(), "");
    // Applied again, nothing is left to change.
    run = quorvactl({"provision", site});
    EXPECT_TRUE(run.out.contains("unchanged: 02:51:a0:00:00:01")) << run.out.toStdString();
}
