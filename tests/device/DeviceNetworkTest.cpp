// The device protocol between two network namespaces: the device client on the host side, quorva-devsim on
// the device side, real raw frames, real WS-Discovery multicast and real HTTP.

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <mutex>

#include "DeviceNetworkFixture.h"
#include "DeviceTestHelpers.h"
#include "core/RDThread.h"
#include "device/CgiRequest.h"
#include "device/CommandObserver.h"
#include "device/DeviceActions.h"
#include "device/FirmwareUploadClient.h"

namespace {

// Runs work on a thread of its own while the test thread cancels; returns work's result.
int runAndCancel(DeviceClient& client, const std::function<int()>& work, int cancelAfterMs,
                 int64_t* elapsedMs) {
    int result = 1;
    const int64_t start = RDThread::nowMs();
    std::unique_ptr<QThread> worker(QThread::create([&] { result = work(); }));
    worker->start();
    QThread::msleep(cancelAfterMs);
    client.cancel();
    worker->wait();
    *elapsedMs = RDThread::nowMs() - start;
    return result;
}

// A JSON object from a CGI GET, read the way a device's web page would be.
QJsonObject cgiGet(const QString& ip, const char* config) {
    CgiRequest request;
    QByteArray body;
    request.get(QStringLiteral("http://%1/cgi-bin/CGI?config=%2").arg(ip, QLatin1String(config)), body, 3000);
    return QJsonDocument::fromJson(body).object().value("data").toObject();
}

const QString kHostileName = QStringLiteral("Hall \"A\" & B=C \\ Ünïcødé 東");

}  // namespace

TEST_F(DeviceNetworkTest, SearchListsJsonAndOnvifDevicesAndABothDeviceOnce) {
    startDevsim({"--count", "2", "--onvif", "1", "--both", "1", "--assign-addresses", "--ip-mode="});
    openClient();
    Records found;
    search(found);
    ASSERT_EQ(found.macs(), QStringList({mac(1), mac(2), mac(3), mac(4)}));

    const DeviceRecord* json = found.byMac(mac(1));
    EXPECT_FALSE(json->usesHttp());
    EXPECT_EQ(json->type, "KB40");       // from "deviceType"
    EXPECT_EQ(json->version, "V2.4.1");  // from "appVersion"
    EXPECT_EQ(json->ip, ip(1));          // from "sIp"
    EXPECT_EQ(json->name, "Speaker 1");
    EXPECT_EQ(json->netmask, "255.255.255.0");
    EXPECT_EQ(json->extra("micVolume"), "50");  // a number member becomes its decimal text
    EXPECT_EQ(json->extra("method"), "search");
    EXPECT_FALSE(json->extras.contains("deviceType"));
    EXPECT_EQ(json->macBytes[5], 1);

    const DeviceRecord* onvif = found.byMac(mac(3));
    EXPECT_TRUE(onvif->usesHttp());
    EXPECT_EQ(onvif->type, "KB40");
    EXPECT_EQ(onvif->ip, ip(3));          // the address the answer came from
    EXPECT_EQ(onvif->name, "Speaker 3");  // the overview's name replaces the scope's "Speaker%203"
    EXPECT_EQ(onvif->ipMode, "DHCP");     // the overview reported none
    EXPECT_EQ(onvif->netmask, "255.255.255.0");
    EXPECT_EQ(onvif->sn, "SN0251A0000003");
    EXPECT_EQ(onvif->extra("account"), "admin");
    EXPECT_EQ(onvif->extra("outVolume"), "80");
    EXPECT_EQ(onvif->ipBytes[3], 12);

    const DeviceRecord* both = found.byMac(mac(4));
    EXPECT_FALSE(both->usesHttp());  // kept as the JSON search found it
    EXPECT_EQ(both->extra("method"), "search");
}

// The same device operations over frames (a JSON device) and over HTTP (an ONVIF device): every change
// must be visible when the device is read back or found again.
class DeviceRoundTripTest : public DeviceNetworkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeviceRoundTripTest, EveryCommandChangesTheDevice) {
    const bool http = GetParam();
    qamtest::ChildProcess& devsim =
        startDevsim(http ? QStringList{"--onvif", "1", "--assign-addresses"} : QStringList{"--count", "1"});
    openClient();
    Records found;
    search(found);
    ASSERT_EQ(found.list.size(), 1);
    DeviceRecord* device = found.list.first();
    ASSERT_EQ(device->usesHttp(), http);
    DeviceClient& client = *m_client;

    EXPECT_EQ(DeviceActions::setName(client, device, kHostileName), 0);
    EXPECT_EQ(DeviceActions::setVolume(client, device, 33, 66, true), 0);
    EXPECT_EQ(DeviceActions::setAccount(client, device, "op&r=1", "pässwort"), 0);
    EXPECT_EQ(device->password(), "82c81e1208ef287416f23e0f15e7e2ed");
    EXPECT_EQ(DeviceActions::setStaticIp(client, device, ip(1), "10.200.0.254", "255.255.0.0", "1.1.1.1",
                                         "9.9.9.9"),
              0);

    SipSettings sip0, sip1;
    sip0.protocol = "udp";
    sip0.account = "1001";
    sip0.authName = "auth 1001";
    sip0.password = "se\"cr&t=1\\";
    sip0.displayName = QStringLiteral("Foyer é");
    sip0.serverHost = "10.200.0.1";
    sip0.serverPort = "5060";
    sip0.proxyStatus = "1";
    sip0.proxyServer = "10.200.0.5";
    sip0.proxyPort = "5070";
    sip0.expires = "600";
    sip1.protocol = "tcp";
    sip1.account = "1002";
    sip1.serverHost = "pbx";
    EXPECT_EQ(DeviceActions::writeSip(client, device, sip0, sip1), 0);
    EXPECT_EQ(device->extra("sipInfo"), "1001@10.200.0.1");
    SipSettings read0, read1;
    EXPECT_EQ(DeviceActions::readSip(client, device, read0, read1), 0);
    EXPECT_EQ(read0, sip0);
    EXPECT_EQ(read1.account, "1002");
    EXPECT_EQ(read1.serverHost, "pbx");

    QList<RtpSettings> entries(10);
    entries[0] = RtpSettings(1, "239.1.1.1", 5004);
    entries[3] = RtpSettings(1, "239.4.4.4", 6004);
    EXPECT_EQ(DeviceActions::writeRtp(client, device, entries), 0);
    EXPECT_EQ(device->extra("rtpInfo"), "239.4.4.4:6004");
    QList<RtpSettings> readEntries;
    EXPECT_EQ(DeviceActions::readRtp(client, device, readEntries), 0);
    ASSERT_EQ(readEntries.size(), 10);
    EXPECT_EQ(readEntries[0].rtpIP, "239.1.1.1");
    EXPECT_EQ(readEntries[0].rtpPort, 5004);
    EXPECT_EQ(readEntries[3].rtpPort, 6004);
    EXPECT_TRUE(readEntries[1].rtpIP.isEmpty());

    EXPECT_EQ(client.playVolume(device), 0);
    EXPECT_TRUE(devsim.waitForLine(http ? "GET /playbeep -> 200" : "PlayVolume ok", 5000));
    EXPECT_EQ(client.reboot(device), 0);
    EXPECT_TRUE(devsim.waitForLine(http ? "POST /cgi-bin/CGI?reboot -> 200" : "reboot ok", 5000));

    Records again;
    search(again);
    ASSERT_EQ(again.list.size(), 1);
    const DeviceRecord* now = again.list.first();
    EXPECT_EQ(now->name, kHostileName);
    EXPECT_EQ(now->extra("micVolume"), "33");
    EXPECT_EQ(now->extra("outVolume"), "66");
    EXPECT_EQ(now->autoMute(), 1);
    EXPECT_EQ(now->account(), "op&r=1");
    EXPECT_EQ(now->gateway, "10.200.0.254");
    EXPECT_EQ(now->netmask, "255.255.0.0");
    EXPECT_EQ(now->dns1, "1.1.1.1");
    EXPECT_EQ(now->dns2, "9.9.9.9");
    EXPECT_EQ(now->ipMode, "static");
    EXPECT_EQ(now->extra("sipInfo"), "1001@10.200.0.1");
    if (http) {
        // Settings the program does not know survive its writes with their own values.
        const QJsonObject audio = cgiGet(ip(1), "audio.get");
        EXPECT_EQ(audio.value("aec").toInt(), 1);
        EXPECT_EQ(audio.value("linevolume").toString(), "5");
        const QJsonObject sip = cgiGet(ip(1), "sip.get");
        EXPECT_EQ(sip.value("sip0").toObject().value("dtmfmode").toString(), "rfc2833");
        EXPECT_EQ(sip.value("sip1").toObject().value("codec").toString(), "pcmu");
    } else {
        EXPECT_EQ(now->extra("bootCount"), "1");
        EXPECT_EQ(now->extra("playCount"), "1");
    }

    EXPECT_EQ(DeviceActions::setDhcp(client, device), 0);
    EXPECT_EQ(client.resetDefault(device), 0);
    Records reset;
    search(reset);
    ASSERT_EQ(reset.list.size(), 1);
    EXPECT_EQ(reset.list.first()->name, "Speaker 1");
    EXPECT_EQ(reset.list.first()->ipMode, "dhcp");
    EXPECT_EQ(reset.list.first()->extra("sipInfo"), "");
}

INSTANTIATE_TEST_SUITE_P(Transports, DeviceRoundTripTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Http" : "Frames"; });

TEST_F(DeviceNetworkTest, FrameOnlyCommandsChangeTheDevice) {
    startDevsim({"--count", "1"});
    openClient();
    Records found;
    search(found);
    ASSERT_EQ(found.list.size(), 1);
    DeviceRecord* device = found.list.first();
    EXPECT_EQ(m_client->setSN(device, "SN-NEW-1"), 0);
    EXPECT_EQ(m_client->setServer(device, "10.200.0.1", 8088), 0);
    EXPECT_EQ(m_client->setDeviceInfo(device, "0755", "12", "Gate", 3, "a", "b", "c", "d"), 0);
    EXPECT_EQ(m_client->setMac(device, "02:51:a0:00:00:77"), 0);
    Records again;
    search(again);
    ASSERT_EQ(again.macs(), QStringList({"02:51:a0:00:00:77"}));
    const DeviceRecord* now = again.list.first();
    EXPECT_EQ(now->sn, "SN-NEW-1");
    EXPECT_EQ(now->extra("serverIp"), "10.200.0.1");
    EXPECT_EQ(now->extra("serverPort"), "8088");
    EXPECT_EQ(now->extra("areaCode"), "0755");
    EXPECT_EQ(now->extra("powerLevel"), "3");
    EXPECT_EQ(now->name, "Gate");
}

TEST_F(DeviceNetworkTest, RecordsChangeOnlyWhenTheDeviceConfirms) {
    // 1 and 3 accept, 2 (frames) and 4 (HTTP) refuse.
    startDevsim({"--count", "2", "--onvif", "2", "--assign-addresses", "--refuse", "2", "--refuse", "4"});
    openClient();
    Records found;
    search(found);
    ASSERT_EQ(found.list.size(), 4);
    for (int index = 1; index <= 4; ++index) {
        SCOPED_TRACE(index);
        DeviceRecord* device = found.byMac(mac(index));
        const bool refuses = index % 2 == 0;
        const int expected = refuses ? -1 : 0;
        EXPECT_EQ(DeviceActions::setName(*m_client, device, "Renamed"), expected);
        if (refuses) {
            EXPECT_EQ(m_client->lastFailure(),
                      index == 2 ? DeviceClient::Failure::Refused : DeviceClient::Failure::Http);
            EXPECT_TRUE(m_client->lastError().contains("refused")) << m_client->lastError().toStdString();
        }
        EXPECT_EQ(DeviceActions::setAccount(*m_client, device, "boss", "pw"), expected);
        EXPECT_EQ(DeviceActions::setVolume(*m_client, device, 10, 20, true), expected);
        // Last, and to the same address: the record follows the device to its new address.
        EXPECT_EQ(
            DeviceActions::setStaticIp(*m_client, device, ip(index), "10.200.9.1", "255.255.0.0", "", ""),
            expected);
        EXPECT_EQ(device->name, refuses ? QString("Speaker %1").arg(index) : QString("Renamed"));
        EXPECT_EQ(device->gateway, refuses ? QString("10.200.0.1") : QString("10.200.9.1"));
        EXPECT_EQ(device->account(), refuses ? QString("admin") : QString("boss"));
        EXPECT_EQ(device->extra("micVolume"), refuses ? QString("50") : QString("10"));
    }
    Records again;
    search(again);
    for (int index = 1; index <= 4; ++index) {
        const DeviceRecord* device = again.byMac(mac(index));
        ASSERT_NE(device, nullptr) << index;
        EXPECT_EQ(device->name, index % 2 ? QString("Renamed") : QString("Speaker %1").arg(index)) << index;
    }
}

TEST_F(DeviceNetworkTest, SilentDevicesTimeOutAndLateRepliesAreDiscarded) {
    startDevsim({"--count", "3", "--silent", "1", "--late", "2=2500"});
    openClient();
    Records found;
    search(found);
    ASSERT_EQ(found.list.size(), 3);
    const int64_t start = RDThread::nowMs();
    EXPECT_EQ(DeviceActions::setName(*m_client, found.byMac(mac(1)), "x"), -1);
    EXPECT_GE(RDThread::nowMs() - start, 1400);  // it did wait for the reply
    EXPECT_EQ(m_client->lastFailure(), DeviceClient::Failure::Timeout);
    EXPECT_EQ(found.byMac(mac(1))->name, "Speaker 1");

    EXPECT_EQ(DeviceActions::setName(*m_client, found.byMac(mac(2)), "late"), -1);
    EXPECT_EQ(m_client->lastFailure(), DeviceClient::Failure::Timeout);
    QThread::msleep(1500);  // the late "success" for the old id is now waiting in the queue
    EXPECT_EQ(DeviceActions::setName(*m_client, found.byMac(mac(3)), "Three"), 0);
    Records again;
    search(again);
    EXPECT_EQ(again.byMac(mac(3))->name, "Three");
}

TEST_F(DeviceNetworkTest, CancelEndsEveryKindOfWaitAtOnce) {
    startDevsim(
        {"--count", "2", "--silent", "1", "--onvif", "1", "--assign-addresses", "--http-fault", "3=hang"});
    openClient();
    m_client->setCommandTimeout(30000);
    m_client->setHttpTimeout(30000);
    RecordPtr silent(new DeviceRecord);
    silent->parseMac(mac(1));
    silent->mac = mac(1);
    silent->parseIp(ip(1));
    RecordPtr hanging(httpRecord(ip(3), mac(3)));
    struct Case {
        const char* what;
        std::function<int()> work;
    };
    Records found;
    const Case cases[] = {
        {"frame command", [&] { return m_client->setName(silent.get(), "x"); }},
        {"HTTP command", [&] { return m_client->setName(hanging.get(), "x"); }},
        {"search", [&] { return m_client->search(found.list, 30000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t elapsed = 0;
        const int result = runAndCancel(*m_client, c.work, 700, &elapsed);
        EXPECT_LT(elapsed, 10000);  // far below the 30 s limits
        if (QByteArray(c.what) != "search") {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(m_client->lastFailure(), DeviceClient::Failure::Cancelled);
        }
    }
    EXPECT_EQ(found.macs(), QStringList({mac(1), mac(2)}));  // what the search had by then
    // A cancel does not stick to the next operation.
    m_client->setCommandTimeout(3000);
    EXPECT_EQ(m_client->setName(found.byMac(mac(2)), "after cancel"), 0);
}

TEST_F(DeviceNetworkTest, OwnAndMalformedFramesNeverCountAsReplies) {
    startDevsim({"--count", "2", "--junk", "all", "--refuse", "2"});
    openClient();
    TextLog log;
    m_client->setObserver(&log);
    Records found;
    search(found);
    EXPECT_EQ(found.macs(), QStringList({mac(1), mac(2)}));
    for (const DeviceRecord* record : found.list) {
        EXPECT_EQ(record->name.left(7), "Speaker");
    }
    // The device's own frames, cut, wrongly typed or without the magic never reach the queue, while
    // frames with unusable ids do (and are dropped by the wait).
    EXPECT_TRUE(log.receivedAny("text-id"));
    for (const char* rejected :
         {"own-mac", "other-ethertype", "wrong-magic", "cut-header", "other-host", "Windows Tindrel"}) {
        EXPECT_FALSE(log.receivedAny(rejected)) << rejected;
    }
    EXPECT_EQ(m_client->setName(found.byMac(mac(1)), "One"), 0);
    // Device 2 refuses; every lookalike "success" with the right id around it is ignored, also the one
    // from another device.
    EXPECT_TRUE(log.receivedAny("other-device"));
    EXPECT_EQ(m_client->setName(found.byMac(mac(2)), "Two"), -1);
    EXPECT_EQ(m_client->lastFailure(), DeviceClient::Failure::Refused);
    m_client->setObserver(nullptr);
}

TEST_F(DeviceNetworkTest, TwoProgramsOnOneHostNeverTakeEachOthersReplies) {
    startDevsim({"--count", "2", "--silent", "1"});
    openClient();
    TextLog firstLog, otherLog;
    m_client->setObserver(&firstLog);
    Records found;
    search(found);
    ASSERT_EQ(found.macs(), QStringList({mac(1), mac(2)}));
    // A second program on the same adapter (quorvactl beside the window) commands the other device
    // while the first waits for the silent one.
    std::unique_ptr<DeviceClient> other = openAnotherClient();
    other->setObserver(&otherLog);
    int silentResult = 1;
    std::unique_ptr<QThread> waiting(
        QThread::create([&] { silentResult = m_client->reboot(found.byMac(mac(1))); }));
    waiting->start();
    int answered = 0;
    while (!waiting->isFinished()) {
        answered += other->setName(found.byMac(mac(2)), QStringLiteral("n%1").arg(answered)) == 0;
    }
    waiting->wait();
    EXPECT_GT(answered, 0);
    EXPECT_EQ(silentResult, -1) << "a reply meant for the other program was taken";
    EXPECT_EQ(m_client->lastFailure(), DeviceClient::Failure::Timeout);
    // Each program starts its ids somewhere else (the first program's first id is its search's).
    const auto firstId = [](TextLog& log) {
        std::lock_guard<std::mutex> lock(log.mutex);
        return log.sent.isEmpty() ? QJsonValue()
                                  : QJsonDocument::fromJson(log.sent.first()).object().value("id");
    };
    ASSERT_TRUE(firstId(otherLog).isDouble());
    EXPECT_NE(firstId(firstLog), firstId(otherLog));
    m_client->setObserver(nullptr);
    other->setObserver(nullptr);
}

TEST_F(DeviceNetworkTest, ACommandQueuedWhileTheAdapterIsGoneNeverReachesTheDeviceLater) {
    qamtest::ChildProcess& devsim = startDevsim({"--count", "1"});
    openClient();
    Records found;
    search(found);
    ASSERT_EQ(found.list.size(), 1);
    DeviceRecord* device = found.list.first();
    // The adapter leaves the host (as an unplugged USB adapter does); a send notices and the capture
    // closes, retrying in the background.
    const QString hostIf = m_net->hostIf();
    ASSERT_EQ(
        m_net->execIn(m_net->host(), QStringLiteral("ip link set %1 netns %2").arg(hostIf, m_net->dev())), 0);
    EXPECT_EQ(m_client->playVolume(device), -1);
    ASSERT_TRUE(qamtest::waitUntil([&] { return !m_client->isCaptureOpen(); }, 10000));
    // "Reset" fails while the adapter is gone: it must not happen when the adapter comes back.
    EXPECT_EQ(m_client->resetDefault(device), -1);
    EXPECT_EQ(m_client->lastFailure(), DeviceClient::Failure::Timeout);
    ASSERT_EQ(
        m_net->execIn(m_net->dev(), QStringLiteral("ip link set %1 netns %2").arg(hostIf, m_net->host())), 0);
    ASSERT_EQ(
        m_net->execIn(m_net->host(),
                      QStringLiteral("ip addr add 10.200.0.1/24 dev %1 && ip link set %1 up").arg(hostIf)),
        0);
    ASSERT_TRUE(m_client->waitCaptureOpen(10000));
    // Frames leave in order: once this one is answered, the reset would have arrived before it.
    ASSERT_TRUE(qamtest::waitUntil([&] { return m_client->setName(device, "after") == 0; }, 15000));
    EXPECT_TRUE(devsim.waitForLine(mac(1) + " SetName", 5000));
    EXPECT_FALSE(devsim.output().contains("ResetDefault")) << devsim.output().toStdString();
}

TEST_F(DeviceNetworkTest, ThreeHundredOnvifDevicesInOneSearch) {
    // Addresses beyond the host's /24: 10.200.1.1 upwards in a /16 reached through the host's interface.
    ASSERT_EQ(m_net->execIn(m_net->host(),
                            QStringLiteral("ip route add 10.200.0.0/16 dev %1").arg(m_net->hostIf())),
              0);
    startDevsim({"--onvif", "300", "--assign-addresses", "--ip-base", "10.200.1.1", "--netmask",
                 "255.255.0.0", "--quiet"});
    openClient();
    m_client->setHttpTimeout(10000);  // a loaded machine answers 900 requests slowly, but it answers
    Records found;
    search(found);
    EXPECT_EQ(found.list.size(), 300);
    QStringList expected;
    for (int index = 1; index <= 300; ++index) {
        expected << mac(index);
    }
    expected.sort();
    EXPECT_EQ(found.macs(), expected);
    const DeviceRecord* last = found.byMac(mac(300));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->ip, "10.200.2.44");
    EXPECT_TRUE(last->usesHttp());
}

TEST_F(DeviceNetworkTest, FramesUpTo1514BytesArriveLongerOnesAreDropped) {
    // A larger MTU lets the simulator send a 1515-byte frame at all.
    ASSERT_EQ(m_net->execIn(m_net->host(), QStringLiteral("ip link set %1 mtu 1600").arg(m_net->hostIf())),
              0);
    ASSERT_EQ(m_net->execIn(m_net->dev(), QStringLiteral("ip link set %1 mtu 1600").arg(m_net->devIf())), 0);
    qamtest::ChildProcess& devsim =
        startDevsim({"--count", "2", "--frame-size", "1=1514", "--frame-size", "2=1515"});
    openClient();
    Records found;
    search(found);
    EXPECT_EQ(found.macs(), QStringList({mac(1)}));
    EXPECT_FALSE(devsim.errors().contains("failed")) << devsim.errors().toStdString();
}

TEST_F(DeviceNetworkTest, HostileProbeAnswersAreSurvivedAndSkipped) {
    startDevsim({"--onvif", "6", "--assign-addresses", "--probe-fault", "1=broken", "--probe-fault", "2=deep",
                 "--probe-fault", "3=huge", "--probe-fault", "4=nomac", "--probe-fault", "5=addressmac"});
    openClient();
    Records found;
    search(found);
    // Broken after the scopes still names the device; the MAC from the endpoint address is enough.
    EXPECT_EQ(found.macs(), QStringList({mac(1), mac(5), mac(6)}));
}

TEST_F(DeviceNetworkTest, CgiRepliesThatAreNotJsonEmptyEndlessOrHuge) {
    startDevsim({"--onvif", "4", "--assign-addresses", "--http-fault", "1=notjson", "--http-fault", "2=empty",
                 "--http-fault", "3=hang", "--http-fault", "4=flood"});
    openClient();
    m_client->setHttpTimeout(1000);
    Records found;
    search(found);
    EXPECT_TRUE(found.list.isEmpty()) << found.macs().join(' ').toStdString();  // no usable overview
    for (int index = 1; index <= 4; ++index) {
        SCOPED_TRACE(index);
        RecordPtr device(httpRecord(ip(index), mac(index)));
        SipSettings sip0, sip1;
        EXPECT_EQ(m_client->getSipSettings(device.get(), sip0, sip1), -1);
        QList<RtpSettings> entries(10);
        EXPECT_EQ(m_client->getRtpSettings(device.get(), entries), -1);
        EXPECT_EQ(m_client->setDeviceVolume(device.get(), 1, 2, 0), -1);
        // A set is judged by the HTTP status; one that never ends, or whose reply has no end in sight, is
        // a failure, not a success.
        EXPECT_EQ(m_client->setName(device.get(), "n"), index >= 3 ? -1 : 0);
        if (index == 3) {
            EXPECT_EQ(m_client->lastFailure(), DeviceClient::Failure::Timeout);
        }
        if (index == 4) {
            EXPECT_TRUE(m_client->lastError().contains("larger than")) << m_client->lastError().toStdString();
        }
    }
    // The firmware client has no overall time limit, only one for silence: the size cap ends a flood.
    FirmwareUploadClient http;
    const QByteArray body = http.post(QStringLiteral("http://%1/cgi-bin/CGI?login").arg(ip(4)), "username=a");
    EXPECT_EQ(http.lastError(), CgiRequest::kReplyTooLarge) << http.lastErrorText().toStdString();
    EXPECT_TRUE(body.isEmpty());
}

TEST_F(DeviceNetworkTest, PlayTestFallsBackOnlyWhenTheFirstPageFails) {
    qamtest::ChildProcess& devsim = startDevsim({"--onvif", "2", "--assign-addresses", "--no-playbeep", "2"});
    openClient();
    RecordPtr first(httpRecord(ip(1), mac(1)));
    RecordPtr second(httpRecord(ip(2), mac(2)));
    EXPECT_EQ(m_client->playVolume(first.get()), 0);
    EXPECT_EQ(m_client->playVolume(second.get()), 0);
    EXPECT_TRUE(devsim.waitForLine(mac(2) + " http GET /api/spkplay", 5000));
    EXPECT_FALSE(devsim.output().contains(mac(1) + " http GET /api/spkplay"));
}
