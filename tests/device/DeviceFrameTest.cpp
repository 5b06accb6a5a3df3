// Command frames, the device client's command texts and frame filter, adapter choice, the ONVIF probe's
// parsing and form encoding: everything that needs no network.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <cstring>
#include <memory>
#include <mutex>

#include "DeviceTestHelpers.h"
#include "device/AdapterInfo.h"
#include "device/CgiCommands.h"
#include "device/CommandFrame.h"
#include "device/CommandObserver.h"
#include "device/DeviceClient.h"
#include "device/DeviceRecord.h"
#include "device/OnvifProbe.h"
#include "device/PacketBuffer.h"
#include "device/PacketCapture.h"
#include "device/PacketQueue.h"
#include "platform/NetworkAdapters.h"

namespace {

const uint8_t kOwnMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t kDeviceMac[6] = {0x02, 0x51, 0xa0, 0x00, 0x00, 0x07};

RecordPtr jsonDevice() {
    RecordPtr device(new DeviceRecord);
    device->setMacFromBytes(kDeviceMac);
    const uint8_t ip[4] = {10, 9, 8, 7};
    device->setIpFromBytes(ip);
    return device;
}

// A device client whose adapter does not exist: frames go nowhere, so every command times out at once, but
// the texts it sends and the frames it accepts can be watched.
struct OfflineClient {
    DeviceClient client;
    TextLog log;
    OfflineClient() {
        AdapterInfo adapter;
        adapter.pcapName = QStringLiteral("qam-no-such-if");
        std::memcpy(adapter.mac, kOwnMac, 6);
        const uint8_t ip[4] = {10, 9, 8, 1};
        std::memcpy(adapter.ipv4, ip, 4);
        client.openAdapter(&adapter);
        client.setObserver(&log);
        client.setCommandTimeout(20);
    }
    QByteArray lastSent() {
        std::lock_guard<std::mutex> lock(log.mutex);
        return log.sent.isEmpty() ? QByteArray() : log.sent.last();
    }
};

PacketBuffer* frameFrom(const uint8_t source[6], const QByteArray& text) {
    CommandFrame::Addresses a{};
    std::memcpy(a.destinationMac, kOwnMac, 6);
    std::memcpy(a.sourceMac, source, 6);
    return CommandFrame::build(a, text);
}

}  // namespace

TEST(CommandFrameTest, CommandFrameLayout) {
    CommandFrame::Addresses a{};
    const uint8_t dst[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    std::memcpy(a.destinationMac, dst, 6);
    std::memset(a.destinationIp, 0xff, 4);
    std::memcpy(a.sourceMac, kOwnMac, 6);
    const uint8_t src[4] = {192, 168, 1, 5};
    std::memcpy(a.sourceIp, src, 4);
    const QByteArray text = R"({"id":0,"method":"search"})";
    PacketBuffer* frame = CommandFrame::build(a, text);
    ASSERT_NE(frame, nullptr);
    const uint8_t* f = frame->data();
    const int l = 18 + text.size();
    EXPECT_EQ(frame->length(), 60 + text.size());
    const std::vector<uint8_t> head(f, f + 60);
    const std::vector<uint8_t> expected = {
        0xff, 0xff, 0xff, 0xff, 0xff,       0xff, 0x02, 0,   0,    0,    0, 1,  // destination, source
        0x08, 0x06, 0x00, 0x01, 0x08,       0x00, 6,    4,   0x00, 0x01,        // ARP request
        0x02, 0,    0,    0,    0,          1,    192,  168, 1,    5,           // sender
        0xff, 0xff, 0xff, 0xff, 0xff,       0xff, 255,  255, 255,  255,         // target
        0x88, 0x88, 0x01, 0,    uint8_t(l), 0,    0,    0,   0,    0,    0, 0, uint8_t(l),
        0,    0,    0,    0,    uint8_t(l)};
    EXPECT_EQ(head, expected);
    EXPECT_EQ(QByteArray(frame->textAt(60)), text);  // NUL-terminated after the frame
    frame->release();

    PacketBuffer* largest = CommandFrame::build(a, QByteArray(1454, 'x'));
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->length(), 1514);
    largest->release();
    EXPECT_EQ(CommandFrame::build(a, QByteArray(1455, 'x')), nullptr);
}

TEST(CommandFrameTest, OnlyCommandFramesOfOtherSendersAreAccepted) {
    OfflineClient offline;
    struct Case {
        const char* what;
        std::function<QByteArray()> make;
        bool accepted;
    };
    const auto bytes = [](PacketBuffer* frame) {
        QByteArray copy(reinterpret_cast<const char*>(frame->data()), frame->length());
        frame->release();
        return copy;
    };
    const QByteArray reply = R"({"id":3,"result":"success"})";
    const Case cases[] = {
        {"reply from a device", [&] { return bytes(frameFrom(kDeviceMac, reply)); }, true},
        {"our own frame", [&] { return bytes(frameFrom(kOwnMac, reply)); }, false},
        {"another EtherType",
         [&] {
             QByteArray f = bytes(frameFrom(kDeviceMac, reply));
             f[13] = 0x00;
             return f;
         },
         false},
        {"wrong magic",
         [&] {
             QByteArray f = bytes(frameFrom(kDeviceMac, reply));
             f[43] = 0x77;
             return f;
         },
         false},
        {"cut inside the header", [&] { return bytes(frameFrom(kDeviceMac, reply)).left(50); }, false},
        {"header without text", [&] { return bytes(frameFrom(kDeviceMac, QByteArray())); }, true},
        {"text that is not JSON", [&] { return bytes(frameFrom(kDeviceMac, "{\"id\":")); }, true},
        {"just the Ethernet header", [&] { return bytes(frameFrom(kDeviceMac, reply)).left(13); }, false},
    };
    int expectedAccepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray frame = c.make();
        PacketBuffer* buffer =
            PacketBuffer::create(reinterpret_cast<const uint8_t*>(frame.constData()), frame.size());
        offline.client.onPacket(buffer);
        buffer->release();
        expectedAccepted += c.accepted ? 1 : 0;
        std::lock_guard<std::mutex> lock(offline.log.mutex);
        EXPECT_EQ(offline.log.received.size(), expectedAccepted);
    }
}

TEST(DeviceClientTextTest, CommandTextsAreValidJsonWithEscapedValues) {
    OfflineClient offline;
    auto device = jsonDevice();
    const QString hostile = QStringLiteral("A \"quoted\" \\ back & x=y é");
    struct Case {
        const char* what;
        std::function<int()> run;
        std::function<void(const QJsonObject&)> check;
    };
    DeviceClient& client = offline.client;
    const Case cases[] = {
        {"setName", [&] { return client.setName(device.get(), hostile); },
         [&](const QJsonObject& o) {
             EXPECT_EQ(o.value("method").toString(), "SetName");
             EXPECT_EQ(o.value("name").toString(), hostile);
         }},
        {"setIp static",
         [&] { return client.setIp(device.get(), "10.0.0.2", "10.0.0.1", "255.0.0.0", "8.8.8.8", ""); },
         [&](const QJsonObject& o) {
             EXPECT_EQ(o.value("IpMode").toString(), "static");
             EXPECT_EQ(o.value("netmask").toString(), "255.0.0.0");
             EXPECT_EQ(o.value("dns2").toString(), "");
         }},
        {"setIp dhcp", [&] { return client.setIp(device.get()); },
         [&](const QJsonObject& o) { EXPECT_EQ(o.value("IpMode").toString(), "dhcp"); }},
        {"setAccountPassword",
         [&] { return client.setAccountPassword(device.get(), hostile, "digest", "plain-old"); },
         [&](const QJsonObject& o) {
             EXPECT_EQ(o.value("account").toString(), hostile);
             EXPECT_EQ(o.value("password").toString(), "digest");
             EXPECT_FALSE(QJsonDocument(o).toJson().contains("plain-old"));  // the old password stays home
         }},
        {"setDeviceVolume", [&] { return client.setDeviceVolume(device.get(), 35, 80, 1); },
         [&](const QJsonObject& o) {
             EXPECT_EQ(o.value("micVolume").toInt(), 35);
             EXPECT_EQ(o.value("autoMute").toInt(), 1);
         }},
        {"setServer", [&] { return client.setServer(device.get(), "10.0.0.9", 8000); },
         [&](const QJsonObject& o) { EXPECT_EQ(o.value("serverPort").toInt(), 8000); }},
        {"setDeviceInfo",
         [&] { return client.setDeviceInfo(device.get(), "a\"", "n", hostile, 3, "r1", "r2", "r3", "r4"); },
         [&](const QJsonObject& o) {
             EXPECT_EQ(o.value("areaCode").toString(), "a\"");
             EXPECT_EQ(o.value("powerLevel").toInt(), 3);
         }},
        {"setSN", [&] { return client.setSN(device.get(), hostile); },
         [&](const QJsonObject& o) { EXPECT_EQ(o.value("sn").toString(), hostile); }},
        {"setMac", [&] { return client.setMac(device.get(), "02:00:00:00:00:09"); },
         [&](const QJsonObject& o) { EXPECT_EQ(o.value("mac").toString(), "02:00:00:00:00:09"); }},
        {"reboot", [&] { return client.reboot(device.get()); },
         [&](const QJsonObject& o) { EXPECT_EQ(o.value("method").toString(), "reboot"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(), -1);  // nobody answers
        EXPECT_EQ(client.lastFailure(), DeviceClient::Failure::Timeout);
        QJsonParseError error{};
        const QJsonObject sent = QJsonDocument::fromJson(offline.lastSent(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << offline.lastSent().constData();
        c.check(sent);
    }
    // Ids count up by one from where this process started them (a positive 32-bit number, so that
    // devices reading it as signed see it as sent).
    std::lock_guard<std::mutex> lock(offline.log.mutex);
    ASSERT_FALSE(offline.log.sent.isEmpty());
    const double first = QJsonDocument::fromJson(offline.log.sent[0]).object().value("id").toDouble();
    EXPECT_GE(first, 0);
    EXPECT_LT(first + offline.log.sent.size(), 2147483647.0);
    for (int i = 0; i < offline.log.sent.size(); ++i) {
        EXPECT_EQ(QJsonDocument::fromJson(offline.log.sent[i]).object().value("id").toDouble(), first + i);
    }
}

TEST(DeviceClientTextTest, RtpAndSipCommandsKeepTheirShape) {
    OfflineClient offline;
    auto device = jsonDevice();
    QList<RtpSettings> ten;
    for (int i = 0; i < 10; ++i) {
        ten.append(RtpSettings(1, QStringLiteral("239.0.0.%1").arg(i), 5000 + i));
    }
    offline.client.setRtpSettings(device.get(), ten);
    const QByteArray rtp = offline.lastSent();
    const QJsonObject rtpObject = QJsonDocument::fromJson(rtp).object();
    ASSERT_FALSE(rtpObject.isEmpty()) << rtp.constData();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rtpObject.value(QStringLiteral("rtp%1").arg(i)).toObject().value("rtpPort").toInt(),
                  5000 + i);
    }
    EXPECT_TRUE(rtp.endsWith("}"));

    offline.client.setRtpSettings(device.get(), {});  // nothing read yet: still a valid command
    EXPECT_FALSE(QJsonDocument::fromJson(offline.lastSent()).isNull()) << offline.lastSent().constData();

    SipSettings sip0, sip1;
    sip0.account = "1001";
    sip0.password = "x\"y";
    offline.client.setSipSettings(device.get(), sip0, sip1);
    const QJsonObject sip = QJsonDocument::fromJson(offline.lastSent()).object();
    EXPECT_EQ(sip.value("sip0").toObject().value("password").toString(), "x\"y");
    EXPECT_TRUE(sip.value("sip1").isObject());
}

TEST(DeviceClientTextTest, CommandsThatDoNotFitAreRefusedNotCut) {
    OfflineClient offline;
    auto device = jsonDevice();
    int sentBefore = 0;
    {
        std::lock_guard<std::mutex> lock(offline.log.mutex);
        sentBefore = offline.log.sent.size();
    }
    EXPECT_EQ(offline.client.setName(device.get(), QString(1000, 'n')), -1);
    EXPECT_EQ(offline.client.lastFailure(), DeviceClient::Failure::TooLong);
    // Escaping counts: 500 quotes become 1000 bytes.
    EXPECT_EQ(offline.client.setName(device.get(), QString(500, '"')), -1);
    EXPECT_EQ(offline.client.lastFailure(), DeviceClient::Failure::TooLong);
    SipSettings longAccount;
    longAccount.displayName = QString(80, 'd');
    EXPECT_EQ(offline.client.setSipSettings(device.get(), longAccount, SipSettings()), -1);
    EXPECT_EQ(offline.client.lastFailure(), DeviceClient::Failure::TooLong);
    std::lock_guard<std::mutex> lock(offline.log.mutex);
    EXPECT_EQ(offline.log.sent.size(), sentBefore);  // nothing went out
}

TEST(DeviceClientTextTest, LongestFittingCommandIsSentWhole) {
    OfflineClient offline;
    auto device = jsonDevice();
    // The next command's id (ids start at a random value): its digits count towards the size.
    offline.client.reboot(device.get());
    const qint64 nextId = QJsonDocument::fromJson(offline.lastSent()).object().value("id").toInteger() + 1;
    const int overhead = QByteArray(R"({"id":,"method":"SetName","name":""})").size() +
                         static_cast<int>(QByteArray::number(nextId).size());
    const QString name(1023 - overhead, 'n');
    offline.client.setName(device.get(), name);
    EXPECT_EQ(offline.client.lastFailure(), DeviceClient::Failure::Timeout);
    EXPECT_EQ(offline.lastSent().size(), 1023);
    EXPECT_EQ(QJsonDocument::fromJson(offline.lastSent()).object().value("name").toString(), name);
}

TEST(AdapterSelectionTest, ConfiguredNameThenPrivateRangesThenFirst) {
    const auto list = [](std::initializer_list<std::pair<const char*, std::array<uint8_t, 4>>> entries) {
        auto* adapters = new AdapterList;
        for (const auto& [name, ip] : entries) {
            AdapterInfo a;
            a.pcapName = QString::fromLatin1(name);
            std::memcpy(a.ipv4, ip.data(), 4);
            adapters->append(a);
        }
        return std::unique_ptr<AdapterList>(adapters);
    };
    struct Case {
        const char* what;
        std::unique_ptr<AdapterList> adapters;
        const char* configured;
        const char* expected;  // nullptr: none
    };
    Case cases[] = {
        {"third octet below 31 wins", list({{"a", {192, 168, 50, 2}}, {"b", {192, 168, 1, 5}}}), "", "b"},
        {"configured name wins", list({{"a", {192, 168, 50, 2}}, {"b", {192, 168, 1, 5}}}), "a", "a"},
        {"missing name falls back", list({{"a", {192, 168, 50, 2}}, {"b", {192, 168, 1, 5}}}), "gone", "b"},
        {"any 192.168 next", list({{"a", {10, 0, 0, 1}}, {"b", {192, 168, 31, 5}}}), "", "b"},
        {"else the first", list({{"a", {10, 0, 0, 1}}, {"b", {172, 16, 0, 1}}}), "", "a"},
        {"names match exactly", list({{"eth0", {10, 0, 0, 1}}, {"ETH1", {10, 0, 0, 2}}}), "eth1", "eth0"},
        {"empty list", list({}), "eth0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AdapterInfo* chosen =
            PacketCapture::selectAdapter(c.adapters.get(), QString::fromLatin1(c.configured));
        if (!c.expected) {
            EXPECT_EQ(chosen, nullptr);
        } else {
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(chosen->pcapName, QString::fromLatin1(c.expected));
        }
    }
}

TEST(AdapterSelectionTest, UnconfiguredChoicePrefersAWiredAdapterWithCarrierOverVirtualOnes) {
    struct System {
        const char* name;
        const char* label;
        bool up, carrier;
        std::array<uint8_t, 4> ip;
        int preference;
    };
    const System systems[] = {
        {"docker0", "Bridge", true, true, {192, 168, 1, 1}, 2},
        {"br0", "Bridge", true, true, {192, 168, 2, 1}, 2},
        {"veth1a2b", "Virtual", true, true, {192, 168, 3, 1}, 2},
        {"tun0", "Virtual", true, true, {192, 168, 4, 1}, 2},
        {"wg0", "Ethernet", true, true, {192, 168, 5, 1}, 2},       // named as a tunnel, whatever the label
        {"enp1s0", "Ethernet", true, false, {192, 168, 6, 1}, 2},   // cable unplugged
        {"enp3s0", "Ethernet", false, false, {192, 168, 7, 1}, 3},  // down
        {"enp4s0", "Ethernet", true, true, {0, 0, 0, 0}, 3},        // no address
        {"wlp2s0", "Wireless", true, true, {10, 0, 0, 7}, 1},
        {"eno1", "Ethernet", true, true, {172, 16, 0, 9}, 0},
        {"eno2", "Ethernet", true, true, {192, 168, 40, 9}, 0},
    };
    AdapterList all;
    for (const System& s : systems) {
        NetworkAdapter system;
        system.name = QString::fromLatin1(s.name);
        system.label = QString::fromLatin1(s.label);
        system.up = s.up;
        system.carrier = s.carrier;
        system.ipv4 = s.ip;
        EXPECT_EQ(NetworkAdapters::preference(system), s.preference) << s.name;
        AdapterInfo info;
        info.pcapName = system.name;
        std::memcpy(info.ipv4, s.ip.data(), 4);
        info.preference = NetworkAdapters::preference(system);
        all.append(info);
    }
    // Among the wired adapters with a link the 192.168 rule still holds; bridges and tunnels with
    // "better" addresses come before them in the list and lose.
    const AdapterInfo* chosen = PacketCapture::selectAdapter(&all, QString());
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->pcapName, "eno2");
    // A configured name is taken as it is, even a bridge.
    EXPECT_EQ(PacketCapture::selectAdapter(&all, "docker0")->pcapName, "docker0");
    // Only virtual ones and a wireless one: the wireless one.
    AdapterList laptop;
    for (int i : {0, 2, 8}) {
        laptop.append(*all.at(i));
    }
    EXPECT_EQ(PacketCapture::selectAdapter(&laptop, QString())->pcapName, "wlp2s0");
    // Nothing better than virtual links: the 192.168 rule among them.
    AdapterList containers;
    for (int i : {3, 0}) {
        containers.append(*all.at(i));
    }
    EXPECT_EQ(PacketCapture::selectAdapter(&containers, QString())->pcapName, "tun0");
}

TEST(PacketQueueTest, FifoWithWaitsThatTimeOutOrAreInterrupted) {
    PacketQueue queue;
    const uint8_t a[1] = {1}, b[1] = {2};
    queue.push(PacketBuffer::create(a, 1));
    queue.push(PacketBuffer::create(b, 1));
    PacketBuffer* first = queue.waitPop(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->data()[0], 1);
    first->release();
    EXPECT_EQ(queue.size(), 1);
    queue.clear();
    EXPECT_EQ(queue.waitPop(10), nullptr);
    queue.interrupt();
    EXPECT_EQ(queue.waitPop(-1), nullptr);  // returns at once instead of waiting forever
    EXPECT_EQ(PacketBuffer::create(a, 1515), nullptr);
    PacketBuffer* empty = PacketBuffer::create(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length(), 0);
    empty->release();
}

TEST(OnvifProbeTest, ProbeMessageIsTheFixedWsDiscoveryProbe) {
    const QByteArray probe = OnvifProbe::probeMessage();
    EXPECT_EQ(probe.size(), 803);
    EXPECT_TRUE(probe.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
    QXmlStreamReader reader(probe);
    QStringList elements;
    QString messageId, types;
    QString current;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            current = reader.name().toString();
            elements << reader.namespaceUri().toString() + "#" + current;
        } else if (reader.isCharacters() && current == "MessageID") {
            messageId = reader.text().toString();
        } else if (reader.isCharacters() && current == "Types") {
            types = reader.text().toString();
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(messageId, "uuid:fc0bad56-5f5a-47f3-8ae2-c94a4e907d70");
    EXPECT_EQ(types, "dn:NetworkVideoTransmitter");
    EXPECT_TRUE(elements.contains("http://www.w3.org/2003/05/soap-envelope#Envelope"));
    EXPECT_TRUE(elements.contains("http://schemas.xmlsoap.org/ws/2004/08/addressing#Action"));
    EXPECT_TRUE(elements.contains("http://schemas.xmlsoap.org/ws/2005/04/discovery#Probe"));
    EXPECT_TRUE(elements.contains("http://schemas.xmlsoap.org/ws/2005/04/discovery#Scopes"));
    EXPECT_FALSE(probe.contains("> <"));
}

TEST(OnvifProbeTest, ProbeMatchParsing) {
    const QByteArray pretty = R"(<?xml version="1.0"?>
<e:Envelope xmlns:e="x" xmlns:a="y" xmlns:d="z">
  <e:Body><d:ProbeMatches><d:ProbeMatch>
    <a:EndpointReference>
      <a:Address>urn:uuid:1-2-3-4-001122aabbcc</a:Address>
    </a:EndpointReference>
    <d:Scopes>onvif://www.onvif.org/name/Cam onvif://www.onvif.org/macaddr/001122AABBCC</d:Scopes>
    <d:XAddrs>http://10.0.0.5/onvif/device_service</d:XAddrs>
  </d:ProbeMatch></d:ProbeMatches></e:Body>
</e:Envelope>)";
    QString address, scopes, xaddrs;
    EXPECT_TRUE(OnvifProbe::parseProbeMatch(pretty, address, scopes, xaddrs));
    EXPECT_EQ(address, "urn:uuid:1-2-3-4-001122aabbcc");  // indentation after it is not a value
    EXPECT_EQ(scopes, "onvif://www.onvif.org/name/Cam onvif://www.onvif.org/macaddr/001122AABBCC");
    EXPECT_EQ(xaddrs, "http://10.0.0.5/onvif/device_service");

    // Broken XML: what came before the fault is kept.
    address.clear();
    scopes.clear();
    xaddrs.clear();
    EXPECT_FALSE(OnvifProbe::parseProbeMatch(pretty.left(pretty.indexOf("<d:XAddrs>")) + "<<&&", address,
                                             scopes, xaddrs));
    EXPECT_EQ(address, "urn:uuid:1-2-3-4-001122aabbcc");
    EXPECT_FALSE(scopes.isEmpty());
    EXPECT_TRUE(xaddrs.isEmpty());
}

TEST(OnvifProbeTest, HostileAnswersEndWithoutResults) {
    QString address, scopes, xaddrs;
    const QByteArray deep = QByteArray("<a>").repeated(200000) + "<Scopes>x</Scopes>";
    OnvifProbe::parseProbeMatch(deep, address, scopes, xaddrs);  // returns (unclosed: a parse error)
    EXPECT_EQ(scopes, "x");
    const QByteArray huge = "<Address>" + QByteArray(20 * 1024 * 1024, 'A') + "</Address>";
    OnvifProbe::parseProbeMatch(huge, address, scopes, xaddrs);
    EXPECT_EQ(address.size(), 20 * 1024 * 1024);
    const QByteArray entities =
        R"(<!DOCTYPE x [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">)"
        R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">)"
        R"(<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">)"
        R"(<!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">]><Scopes>&g;</Scopes>)";
    scopes.clear();
    EXPECT_FALSE(OnvifProbe::parseProbeMatch(entities, address, scopes, xaddrs));  // refused, not expanded
    EXPECT_LT(scopes.size(), 1000000);
    EXPECT_FALSE(OnvifProbe::parseProbeMatch(QByteArray("\xff\xfe\x00garbage", 10), address, scopes, xaddrs));
}

TEST(OnvifProbeTest, MacAndNameFromScopesAndAddress) {
    struct Case {
        const char* scopes;
        const char* mac;
    };
    const Case fromScopes[] = {
        {"onvif://www.onvif.org/macaddr/001122AABBCC", "00:11:22:aa:bb:cc"},
        {"onvif://www.onvif.org/type/x ONVIF://WWW.ONVIF.ORG/MACADDR/001122aabbcc", "00:11:22:aa:bb:cc"},
        {"onvif://www.onvif.org/macaddr///001122aabbcc", "00:11:22:aa:bb:cc"},
        {"onvif://www.onvif.org/macaddr/00:11:22:aa:bb:cc", ""},  // colons make it 17 characters
        {"onvif://www.onvif.org/macaddr/00112233445", ""},
        {"onvif://www.onvif.org/macaddr/0011-2aabbcc", ""},
        {"onvif://www.onvif.org/macaddr/ghijklmnopqr",
         "gh:ij:kl:mn:op:qr"},  // letters pass, as devices send them
        {"", ""},
    };
    for (const Case& c : fromScopes) {
        EXPECT_EQ(OnvifProbe::macFromScopes(QString::fromLatin1(c.scopes)), QString::fromLatin1(c.mac))
            << c.scopes;
    }
    const Case fromAddress[] = {
        {"urn:uuid:5e1f0000-0000-4000-8000-001122AABBCC", "00:11:22:aa:bb:cc"},
        {"urn:uuid:5e1f0000-0000-4000-8000-001122aabbc", ""},  // 11 characters
        {"urn:uuid:001122aabbcc", ""},                         // no dash
        {"urn:uuid:x-00.11.22.aa.b", ""},
    };
    for (const Case& c : fromAddress) {
        EXPECT_EQ(OnvifProbe::macFromAddress(QString::fromLatin1(c.scopes)), QString::fromLatin1(c.mac))
            << c.scopes;
    }
    EXPECT_EQ(OnvifProbe::nameFromScopes(
                  "onvif://www.onvif.org/name/First x onvif://www.onvif.org/Name/Second%20Hall"),
              "Second%20Hall");
    EXPECT_EQ(OnvifProbe::nameFromScopes("onvif://www.onvif.org/type/x"), "");
}

TEST(CgiFormTest, FormValuesArePercentEncodedWhereItMatters) {
    struct Case {
        QString value;
        QByteArray encoded;
    };
    const Case cases[] = {
        {"239.1.1.1:5004", "239.1.1.1:5004"}, {"a&b=c", "a%26b%3Dc"},
        {"x+y %z#", "x%2By%20%25z%23"},       {"q\"\\", "q%22%5C"},
        {QStringLiteral("é"), "%C3%A9"},      {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CgiCommands::formValue(c.value), c.encoded) << c.value.toStdString();
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(CgiCommands::formValue(c.value))),
                  c.value);
    }
}
