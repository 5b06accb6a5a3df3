// Device records, settings records and their JSON forms; the record rules of the settings panels.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <memory>

#include "DeviceTestHelpers.h"
#include "device/AddressPlan.h"
#include "device/DeviceActions.h"
#include "device/DeviceJson.h"
#include "device/DeviceRecord.h"
#include "device/RtpSettings.h"
#include "device/SipSettings.h"
#include "device/TrafficLogMask.h"

namespace {

RecordPtr newRecord() {
    return RecordPtr(new DeviceRecord);
}

RecordPtr recordFromReplyText(const char* text) {
    cJSON* json = cJSON_Parse(text);
    const uint8_t ip[4] = {10, 1, 2, 3};
    const uint8_t mac[6] = {0x02, 0xab, 0xcd, 0x00, 0x00, 0x01};
    RecordPtr record(DeviceJson::recordFromReply(ip, mac, json));
    cJSON_Delete(json);
    return record;
}

QJsonObject parseObject(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

}  // namespace

TEST(DeviceRecordTest, AttributesGoToTheirFieldsOrToExtras) {
    struct Case {
        const char* key;
        QString DeviceRecord::*field;  // nullptr: extras
    };
    const Case cases[] = {
        {"mac", &DeviceRecord::mac},
        {"name", &DeviceRecord::name},
        {"type", &DeviceRecord::type},
        {"deviceType", &DeviceRecord::type},
        {"ipMode", &DeviceRecord::ipMode},
        {"IpMode", &DeviceRecord::ipMode},
        {"version", &DeviceRecord::version},
        {"appVersion", &DeviceRecord::version},
        {"ip", &DeviceRecord::ip},
        {"sIp", &DeviceRecord::ip},
        {"gateway", &DeviceRecord::gateway},
        {"netmask", &DeviceRecord::netmask},
        {"dns1", &DeviceRecord::dns1},
        {"dns2", &DeviceRecord::dns2},
        {"sn", &DeviceRecord::sn},
        {"uid", &DeviceRecord::uid},
        {"Name", nullptr},
        {"IPMODE", nullptr},
        {"sip", nullptr},
        {"account", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        RecordPtr record = newRecord();
        record->setAttribute(c.key, "value-x");
        if (c.field) {
            EXPECT_EQ((*record).*(c.field), QStringLiteral("value-x"));
            EXPECT_TRUE(record->extras.isEmpty());
        } else {
            EXPECT_EQ(record->extra(QString::fromLatin1(c.key)), QStringLiteral("value-x"));
        }
    }
    RecordPtr record = newRecord();
    record->setAttribute(nullptr, "x");
    record->setAttribute("name", nullptr);
    EXPECT_TRUE(record->name.isEmpty());
    EXPECT_TRUE(record->extras.isEmpty());
}

TEST(DeviceRecordTest, SearchReplyFillsTheRecordInDocumentOrder) {
    RecordPtr record = recordFromReplyText(
        R"({"id":7,"method":"search","result":"success","type":"A","deviceType":"KB40","ip":3232235777,)"
        R"("enable":true,"nothing":null,"list":[1],"obj":{"a":1},"name":"Hall","micVolume":35})");
    EXPECT_EQ(record->type, QStringLiteral("KB40"));              // the later of the two keys
    EXPECT_EQ(record->ip, QStringLiteral("3232235777"));          // a number member becomes its decimal text
    EXPECT_EQ(record->mac, QStringLiteral("02:ab:cd:00:00:01"));  // from the frame
    EXPECT_EQ(record->name, QStringLiteral("Hall"));
    EXPECT_EQ(record->extras.value("id"), QStringLiteral("7"));
    EXPECT_EQ(record->extras.value("method"), QStringLiteral("search"));
    EXPECT_EQ(record->extras.value("micVolume"), QStringLiteral("35"));
    for (const char* skipped : {"enable", "nothing", "list", "obj"}) {
        EXPECT_FALSE(record->extras.contains(QString::fromLatin1(skipped))) << skipped;
    }
    const uint8_t expectedIp[4] = {10, 1, 2, 3};
    EXPECT_TRUE(std::equal(record->ipBytes, record->ipBytes + 4, expectedIp));  // bytes stay the frame's

    RecordPtr fromFrameOnly = recordFromReplyText(R"({"id":1})");
    EXPECT_EQ(fromFrameOnly->ip, QStringLiteral("10.1.2.3"));
}

TEST(DeviceRecordTest, ParseIpAndMacAcceptOnlyCompleteTexts) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const Case ips[] = {
        {"192.168.1.20", true, {192, 168, 1, 20}},
        {"10.0.0.300", true, {10, 0, 0, 44}},  // each number kept as its low byte
        {"1.2.3", false, {}},
        {"a.b.c.d", false, {}},
        {"", false, {}},
    };
    for (const Case& c : ips) {
        SCOPED_TRACE(c.text);
        RecordPtr record = newRecord();
        const uint8_t before[4] = {9, 9, 9, 9};
        std::copy(before, before + 4, record->ipBytes);
        EXPECT_EQ(record->parseIp(QString::fromLatin1(c.text)), c.ok);
        const std::vector<uint8_t> after(record->ipBytes, record->ipBytes + 4);
        EXPECT_EQ(after, c.ok ? c.bytes : std::vector<uint8_t>(before, before + 4));
    }
    const Case macs[] = {
        {"00:11:22:aa:bb:cc", true, {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}},
        {"00-11-22-AA-BB-CC", true, {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}},
        {"0.11.22.aA.bb.cC", true, {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}},
        {"00:11:22:aa:bb", false, {}},  // five groups
        {"001122aabbcc", false, {}},
        {"zz:11:22:aa:bb:cc", false, {}},
    };
    for (const Case& c : macs) {
        SCOPED_TRACE(c.text);
        RecordPtr record = newRecord();
        std::fill(record->macBytes, record->macBytes + 6, 0x77);
        EXPECT_EQ(record->parseMac(QString::fromLatin1(c.text)), c.ok);
        const std::vector<uint8_t> after(record->macBytes, record->macBytes + 6);
        EXPECT_EQ(after, c.ok ? c.bytes : std::vector<uint8_t>(6, 0x77));
    }
}

TEST(DeviceRecordTest, ExtrasAccessorsTransportAndCompleteness) {
    RecordPtr record = newRecord();
    EXPECT_EQ(record->extra("missing"), QString());
    record->setExtra("autoMute", "12x");
    EXPECT_EQ(record->autoMute(), 0);  // malformed reads as 0
    record->setAutoMute(1);
    EXPECT_EQ(record->extra("autoMute"), QStringLiteral("1"));
    record->setAccount("admin");
    record->setPassword("d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(record->account(), QStringLiteral("admin"));
    EXPECT_EQ(record->extra("password"), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));

    for (const char* value : {"onvif", "ONVIF", "OnVif"}) {
        record->setSearchType(QString::fromLatin1(value));
        EXPECT_TRUE(record->usesHttp()) << value;
    }
    record->setSearchType("onvif2");
    EXPECT_FALSE(record->usesHttp());

    EXPECT_FALSE(record->isComplete());
    record->ip = "10.0.0.2";
    EXPECT_FALSE(record->isComplete());
    record->netmask = "255.0.0.0";
    EXPECT_TRUE(record->isComplete());
}

TEST(DeviceRecordTest, LastReleaseDeletesAndComparatorsIgnoreCase) {
    DeviceRecord* record = new DeviceRecord;
    record->retain();
    EXPECT_EQ(record->referenceCount(), 2);
    record->release();
    EXPECT_EQ(record->referenceCount(), 1);
    record->release();  // the last reference: deleted here

    RecordPtr a = newRecord(), b = newRecord();
    a->ip = "192.168.1.10";
    b->ip = "192.168.1.9";
    a->mac = "AA:00:00:00:00:01";
    b->mac = "aa:00:00:00:00:02";
    a->name = "hall";
    b->name = "Hall";
    EXPECT_TRUE(DeviceRecord::lessByIp(a.get(), b.get()));  // text order
    EXPECT_TRUE(DeviceRecord::greaterByIp(b.get(), a.get()));
    EXPECT_TRUE(DeviceRecord::lessByMac(a.get(), b.get()));
    EXPECT_TRUE(DeviceRecord::greaterByMac(b.get(), a.get()));
    EXPECT_FALSE(DeviceRecord::lessByName(a.get(), b.get()));
    EXPECT_FALSE(DeviceRecord::greaterByName(a.get(), b.get()));
}

TEST(DeviceRecordTest, CopyTakesEveryAttributeButKeepsCheckFlagAndReferences) {
    RecordPtr source = recordFromReplyText(
        R"({"id":1,"method":"search","name":"Hall","deviceType":"KB40","sIp":"10.1.2.3","netmask":"255.0.0.0",)"
        R"("gateway":"10.0.0.1","dns1":"8.8.8.8","dns2":"1.1.1.1","IpMode":"static","appVersion":"V1",)"
        R"("sn":"S1","uid":"U1","micVolume":"40"})");
    ASSERT_TRUE(source);
    source->checked = true;
    RecordPtr copy = newRecord();
    copy->retain();
    copy->setExtra("stale", "x");
    copy->copyAttributesFrom(*source);
    EXPECT_FALSE(copy->checked);
    EXPECT_EQ(copy->referenceCount(), 2);
    copy->release();
    const auto fields = [](const DeviceRecord& r) {
        return QStringList{r.mac,     r.name,    r.type, r.ipMode, r.version, r.ip,
                           r.gateway, r.netmask, r.dns1, r.dns2,   r.sn,      r.uid};
    };
    EXPECT_EQ(fields(*copy), fields(*source));
    EXPECT_EQ(copy->extras, source->extras);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(copy->macBytes), 6),
              QByteArray(reinterpret_cast<const char*>(source->macBytes), 6));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(copy->ipBytes), 4),
              QByteArray(reinterpret_cast<const char*>(source->ipBytes), 4));
    copy->copyAttributesFrom(*copy);  // itself: unchanged
    EXPECT_EQ(copy->name, QStringLiteral("Hall"));
}

TEST(SettingsJsonTest, RtpEntryJsonForms) {
    RtpSettings entry(1, QStringLiteral("239.1.2.3"), 5004);
    const QJsonObject printed = parseObject(entry.toJson());
    EXPECT_EQ(printed.value("enable").toInt(), 1);
    EXPECT_EQ(printed.value("rtpIP").toString(), QStringLiteral("239.1.2.3"));
    EXPECT_EQ(printed.value("rtpPort").toInt(), 5004);
    EXPECT_TRUE(entry.toJson().contains('\n'));  // the indented form
    const QByteArray keys = entry.toJson();
    EXPECT_LT(keys.indexOf("enable"), keys.indexOf("rtpIP"));
    EXPECT_LT(keys.indexOf("rtpIP"), keys.indexOf("rtpPort"));

    RtpSettings read;
    EXPECT_TRUE(read.fromJson(R"({"ENABLE":1,"RtpIp":"239.9.9.9","rtpport":6000})"));
    EXPECT_EQ(read, RtpSettings(1, "239.9.9.9", 6000));
    EXPECT_TRUE(read.isValid());
    EXPECT_TRUE(read.fromJson(R"({"rtpIP":5,"rtpPort":7})"));  // an address that is not text is empty
    EXPECT_EQ(read, RtpSettings(0, QString(), 7));
    EXPECT_FALSE(read.isValid());
    EXPECT_FALSE(read.fromJson("not json"));
    EXPECT_EQ(read, RtpSettings());
}

TEST(SettingsJsonTest, SipAccountJsonFormsEscapeEveryValue) {
    SipSettings sip;
    sip.protocol = "udp";
    sip.account = "10\"01";
    sip.authName = "back\\slash";
    sip.password = "p\"a&s=s\n";
    sip.displayName = QStringLiteral("Hall é 東");
    sip.serverHost = "10.0.0.1";
    sip.serverPort = "5060";
    sip.proxyStatus = "1";
    sip.proxyServer = "proxy.local";
    sip.proxyPort = "5070";
    sip.expires = "3600";
    const QByteArray text = sip.toJson();
    QJsonParseError error{};
    const QJsonObject printed = QJsonDocument::fromJson(text, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    EXPECT_EQ(printed.value("account").toString(), sip.account);
    EXPECT_EQ(printed.value("authName").toString(), sip.authName);
    EXPECT_EQ(printed.value("password").toString(), sip.password);
    EXPECT_EQ(printed.value("displayName").toString(), sip.displayName);
    EXPECT_EQ(printed.value("proxyServer").toString(), sip.proxyServer);
    EXPECT_TRUE(
        text.startsWith("{\"protocol\": \"udp\", \"serverHost\" : \"10.0.0.1\",\"serverPort\" : \"5060\""));

    // Devices report the proxy under "proxyHost"; names match in any case; non-strings read as empty.
    SipSettings read;
    ASSERT_TRUE(read.fromJson(R"({"PROTOCOL":"tcp","account":"7","proxyHost":"p","proxyServer":"ignored",)"
                              R"("serverPort":5060,"expires":"60"})"));
    EXPECT_EQ(read.protocol, QStringLiteral("tcp"));
    EXPECT_EQ(read.proxyServer, QStringLiteral("p"));
    EXPECT_EQ(read.serverPort, QString());
    EXPECT_EQ(read.expires, QStringLiteral("60"));
    EXPECT_FALSE(read.isValid());
    read.serverHost = "h";
    EXPECT_TRUE(read.isValid());
    const SipSettings before = read;
    EXPECT_FALSE(read.fromJson("[1,2]"));  // not an object: unchanged
    EXPECT_EQ(read, before);
}

TEST(SettingsJsonTest, EscapeCoversQuotesBackslashesAndControls) {
    EXPECT_EQ(DeviceJson::escape(QStringLiteral("a\"b\\c\td\x01")), QByteArray("a\\\"b\\\\c\\td\\u0001"));
    EXPECT_EQ(DeviceJson::escape(QStringLiteral("é")), QStringLiteral("é").toUtf8());  // UTF-8 as it is
}

TEST(SettingsJsonTest, ReplyIdsReadNumbersAndDecimalTextsOnly) {
    struct Case {
        const char* json;
        long long id;
    };
    const Case cases[] = {
        {R"({"id":12})", 12},
        {R"({"ID":12})", 12},
        {R"({"id":"12"})", 12},
        {R"({"id":" 7x"})", 7},
        {R"({"id":"abc"})", -1},
        {R"({"id":null})", -1},
        {R"({"id":[1]})", -1},
        {R"({"id":{"a":1}})", -1},
        {R"({"id":true})", -1},
        {R"({"other":1})", -1},
        {R"({"id":4294967295})", 4294967295LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        cJSON* json = cJSON_Parse(c.json);
        EXPECT_EQ(DeviceJson::replyId(json), c.id);
        cJSON_Delete(json);
    }
}

TEST(DeviceActionsTest, PasswordDigestIsLowerHexMd5OfUtf8) {
    // Expected values computed outside Qt (Python's hashlib over the UTF-8 bytes).
    EXPECT_EQ(DeviceActions::passwordDigest("admin"), QStringLiteral("21232f297a57a5a743894a0e4a801fc3"));
    EXPECT_EQ(DeviceActions::passwordDigest(QStringLiteral("pässwort")),
              QStringLiteral("82c81e1208ef287416f23e0f15e7e2ed"));
    EXPECT_EQ(DeviceActions::passwordDigest(QStringLiteral("p&ss=wörd\"")),
              QStringLiteral("e11e5617cb9be8f9a4f421dd45c756bd"));
}

TEST(AddressPlanTest, ConsecutiveAddressesStayInsideTheSubnet) {
    using Error = AddressPlan::Error;
    struct Case {
        const char* first;
        const char* netmask;
        const char* gateway;
        int count;
        QStringList avoid;
        QStringList expected;  // empty when refused
        Error error;
    };
    const Case cases[] = {
        // From .253 in a /24: broadcast .255, network .0 and gateway .1 are skipped, then .2 onwards.
        {"192.168.1.253",
         "255.255.255.0",
         "192.168.1.1",
         5,
         {},
         {"192.168.1.253", "192.168.1.254", "192.168.1.2", "192.168.1.3", "192.168.1.4"},
         Error::None},
        // A /23 carries over into the third octet instead of wrapping the last one.
        {"10.1.2.254",
         "255.255.254.0",
         "10.1.2.1",
         3,
         {},
         {"10.1.2.254", "10.1.2.255", "10.1.3.0"},
         Error::None},
        // A /30 holds two hosts; the gateway takes one, so the wrap skips it and ends on the other.
        {"10.0.0.5", "255.255.255.252", "", 2, {}, {"10.0.0.5", "10.0.0.6"}, Error::None},
        {"10.0.0.6", "255.255.255.252", "", 2, {}, {"10.0.0.6", "10.0.0.5"}, Error::None},
        // Addresses to avoid (this computer's) are skipped like the gateway.
        {"172.16.0.9",
         "255.255.255.0",
         "172.16.0.1",
         3,
         {"172.16.0.10"},
         {"172.16.0.9", "172.16.0.11", "172.16.0.12"},
         Error::None},
        {"10.0.0.7", "255.255.255.0", "10.0.0.1", 0, {}, {}, Error::None},
        // Exactly the free hosts of a /24 without the gateway: 253; one more is refused.
        {"192.168.1.2", "255.255.255.0", "192.168.1.1", 254, {}, {}, Error::SubnetTooSmall},
        {"10.0.0.5", "255.255.255.252", "10.0.0.6", 2, {}, {}, Error::SubnetTooSmall},
        {"10.0.0.5", "255.255.255.255", "", 1, {}, {}, Error::NotHostAddress},
        {"192.168.1.0", "255.255.255.0", "192.168.1.1", 1, {}, {}, Error::NotHostAddress},
        {"192.168.1.255", "255.255.255.0", "192.168.1.1", 1, {}, {}, Error::NotHostAddress},
        {"192.168.1.1", "255.255.255.0", "192.168.1.1", 1, {}, {}, Error::AddressReserved},
        {"192.168.1.9", "255.255.255.0", "192.168.1.1", 1, {"192.168.1.9"}, {}, Error::AddressReserved},
        {"192.168.1.10", "255.255.0.255", "192.168.1.1", 1, {}, {}, Error::NonContiguousNetmask},
        {"192.168.1.10", "255.255.255.1", "192.168.1.1", 1, {}, {}, Error::NonContiguousNetmask},
        {"192.168.1.10", "0.0.0.0", "192.168.1.1", 1, {}, {}, Error::InvalidNetmask},
        {"192.168.1.10", "255.255.255", "192.168.1.1", 1, {}, {}, Error::InvalidNetmask},
        {"192.168.1.10", "255.255.255.0", "192.168.2.1", 1, {}, {}, Error::GatewayOutsideSubnet},
        {"192.168.1.10", "255.255.255.0", "192.168.1.255", 1, {}, {}, Error::GatewayOutsideSubnet},
        {"192.168.1.10", "255.255.255.0", "192.168.1.x", 1, {}, {}, Error::InvalidGateway},
        {"192.168.1.256", "255.255.255.0", "192.168.1.1", 1, {}, {}, Error::InvalidAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1/%2 gw %3 x%4").arg(c.first, c.netmask, c.gateway).arg(c.count).toStdString());
        const AddressPlan::Result result =
            AddressPlan::consecutive(c.first, c.netmask, c.gateway, c.count, c.avoid);
        EXPECT_EQ(result.error, c.error) << result.message.toStdString();
        EXPECT_EQ(result.ok(), c.error == Error::None);
        EXPECT_EQ(result.message.isEmpty(), c.error == Error::None);
        if (c.error == Error::None) {
            EXPECT_EQ(result.addresses, c.expected);
        } else {
            EXPECT_TRUE(result.addresses.isEmpty());
        }
    }
    // A whole /24 without its gateway: every host once, none reserved.
    const AddressPlan::Result full =
        AddressPlan::consecutive("192.168.1.200", "255.255.255.0", "192.168.1.1", 253);
    ASSERT_TRUE(full.ok()) << full.message.toStdString();
    EXPECT_EQ(QSet<QString>(full.addresses.cbegin(), full.addresses.cend()).size(), 253);
    for (const char* never : {"192.168.1.0", "192.168.1.1", "192.168.1.255"}) {
        EXPECT_FALSE(full.addresses.contains(QLatin1String(never))) << never;
    }
    // The refusal names the numbers a user needs to fix the input.
    EXPECT_EQ(AddressPlan::consecutive("192.168.1.2", "255.255.255.0", "192.168.1.1", 254).message,
              QStringLiteral("subnet 192.168.1.0/24 has 253 free host addresses, 254 devices need one each"));
}

TEST(AddressPlanTest, NetmaskContiguity) {
    for (const char* good : {"255.255.255.0", "255.255.254.0", "255.255.255.255", "128.0.0.0", "0.0.0.0"}) {
        EXPECT_TRUE(AddressPlan::isContiguousNetmask(QLatin1String(good))) << good;
    }
    for (const char* bad : {"255.0.255.0", "255.255.255.253", "0.255.255.255", "255.255.256.0", ""}) {
        EXPECT_FALSE(AddressPlan::isContiguousNetmask(QLatin1String(bad))) << bad;
    }
}

TEST(DeviceActionsTest, AddressCheckMatchesDottedDecimalWithoutLeadingZeros) {
    for (const char* good : {"0.0.0.0", "255.255.255.255", "192.168.1.10"}) {
        EXPECT_TRUE(DeviceActions::isValidAddress(QString::fromLatin1(good))) << good;
    }
    for (const char* bad : {"192.168.01.1", "256.1.1.1", "1.1.1", "1.1.1.1.1", " 1.1.1.1", "a.b.c.d", "",
                            "1.1.1.1\n", "1.1.1.1 "}) {
        EXPECT_FALSE(DeviceActions::isValidAddress(QString::fromLatin1(bad))) << bad;
    }
}

TEST(DeviceActionsTest, SummariesAndEntryTexts) {
    using namespace DeviceActions;
    SipSettings first, second;
    second.account = "2001";
    second.serverHost = "pbx";
    first.account = "1001";  // no server: not usable
    EXPECT_EQ(sipSummary(first, second), QStringLiteral("2001@pbx"));
    first.serverHost = "pbx1";
    EXPECT_EQ(sipSummary(first, second), QStringLiteral("1001@pbx1"));
    EXPECT_EQ(sipSummary(SipSettings(), SipSettings()), QString());

    struct EntryCase {
        const char* text;
        const char* ip;
        int port;
    };
    const EntryCase entries[] = {
        {"239.1.1.1:5004", "239.1.1.1", 5004}, {"239.1.1.1", "239.1.1.1", 0},   {":5004", ":5004", 0},
        {"239.1.1.1:", "239.1.1.1", 0},        {"239.1.1.1:x", "239.1.1.1", 0}, {"", "", 0},
    };
    for (const EntryCase& c : entries) {
        SCOPED_TRACE(c.text);
        const RtpSettings entry = parseRtpEntry(QString::fromLatin1(c.text));
        EXPECT_EQ(entry, RtpSettings(1, QString::fromLatin1(c.ip), c.port));
    }
    const QList<RtpSettings> list{parseRtpEntry("239.1.1.1:5004"), parseRtpEntry("239.2.2.2"),
                                  parseRtpEntry("239.3.3.3:6000"), parseRtpEntry("")};
    EXPECT_EQ(rtpSummary(list), QStringLiteral("239.3.3.3:6000"));  // the last usable entry
    EXPECT_EQ(rtpSummary({parseRtpEntry("239.2.2.2")}), QString());
}

// Texts as they are logged: every secret member's value becomes "***", whatever its case, spelling
// of the name, value type or spacing; everything else stays byte for byte, also in cut or broken text.
TEST(DeviceLogMask, SecretMembersAreMaskedAndTheRestKept) {
    struct Case {
        const char* text;
        const char* logged;
    };
    const Case cases[] = {
        {R"({"id":3,"method":"search","account":"admin","password":"5f4dcc3b","mac":"02:51:a0:00:00:01"})",
         R"({"id":3,"method":"search","account":"admin","password":"***","mac":"02:51:a0:00:00:01"})"},
        {R"({"PassWord" :  "x\"y\\", "name":"password"})", R"({"PassWord" :  "***", "name":"password"})"},
        {R"({"sip0":{"protocol": "udp", "password" : "a,b}", "expires":"300"},"sip1":{"password":""}})",
         R"({"sip0":{"protocol": "udp", "password" : "***", "expires":"300"},"sip1":{"password":"***"}})"},
        {R"({"oldPassword":1234,"passwd":null,"Secret":true,"pwd":"p"})",
         R"({"oldPassword":"***","passwd":"***","Secret":"***","pwd":"***"})"},
        {R"({"pass\u0077ord":"hidden","pass\"word":"shown"})",
         R"({"pass\u0077ord":"***","pass\"word":"shown"})"},
        {R"({"id":9,"method":"SetAccountPassword", "account":"op", "password":"d41d8cd9)",
         R"({"id":9,"method":"SetAccountPassword", "account":"op", "password":"***")"},  // cut off
        {R"({"password": )", R"({"password": )"},
        {R"(["password","kept"])", R"(["password","kept"])"},  // a value, not a member name
        {"not json: password=abc", "not json: password=abc"},
        {R"({"id":4,"result":"success","name":"Hall \"A\""})",
         R"({"id":4,"result":"success","name":"Hall \"A\""})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrafficLogMask::frameText(c.text).toStdString(), c.logged) << c.text;
    }

    struct UrlCase {
        const char* url;
        const char* logged;
    };
    const UrlCase urls[] = {
        {"http://10.200.0.11/cgi-bin/CGI?config=sip.get", "http://10.200.0.11/cgi-bin/CGI?config=sip.get"},
        {"http://admin:s3cret@10.200.0.11/cgi-bin/CGI?login",
         "http://admin:***@10.200.0.11/cgi-bin/CGI?login"},
        {"http://10.200.0.11/cgi-bin/CGI?login&username=admin&Password=s3cret",
         "http://10.200.0.11/cgi-bin/CGI?login&username=admin&Password=***"},
    };
    for (const UrlCase& c : urls) {
        EXPECT_EQ(TrafficLogMask::url(QString::fromLatin1(c.url)).toStdString(), c.logged) << c.url;
    }
}
