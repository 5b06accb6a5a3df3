// The web interface as "quorvactl serve --http" runs it, on the service's real zones: an operator
// starts a zone through the API and its multicast carries the playlist's tone; roles, sessions and
// origins guard every change; an admin's zone lands in the zone database the command line reads;
// HTTPS with a certificate made here; and a service that cannot have its interface does not run.
// Everything (the service, the receiver, the clients) lives in a network namespace of the test's own.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <thread>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "WebHttpClient.h"
#include "web/auth/WebUserStore.h"

using namespace qamtest;

namespace {

constexpr quint16 kPort = 18480;
const char* const kAdminPassword = "admin password 1";
const char* const kOperatorPassword = "operator password 1";

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

struct Result {
    int status = -1;
    QString out;
    QString err;
};

class WebServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        ASSERT_TRUE(ns.ok());
        ASSERT_TRUE(dir.isValid());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUORVA_DATA_DIR", dir.filePath("data"));
        WebUserStore users(dir.filePath("data/users.json"));
        QString error;
        ASSERT_TRUE(users.add("admin", WebRole::Admin, kAdminPassword, &error)) << qPrintable(error);
        ASSERT_TRUE(users.add("op", WebRole::Operator, kOperatorPassword, &error)) << qPrintable(error);
    }

    Result quorvactl(const QStringList& arguments) {
        ChildProcess process;
        process.setEnvironment(environment);
        EXPECT_TRUE(process.start(binDir() + "/quorvactl", arguments, ns.name()));
        Result result;
        result.status = process.waitForExit(30000);
        result.out = process.output();
        result.err = process.errors();
        return result;
    }

    int addZone(const QStringList& fields) {
        const Result r = quorvactl(QStringList{"zone", "add"} + fields);
        EXPECT_EQ(r.status, 0) << qPrintable(r.out + r.err);
        return r.out.mid(QStringLiteral("added zone ").size()).trimmed().toInt();
    }

    QJsonArray zoneListJson() {
        const Result r = quorvactl({"zone", "list", "--json"});
        EXPECT_EQ(r.status, 0) << qPrintable(r.err);
        return QJsonDocument::fromJson(r.out.toUtf8()).array();
    }

    void serve(const QStringList& extra = {}) {
        server.setEnvironment(environment);
        ASSERT_TRUE(server.start(
            binDir() + "/quorvactl",
            QStringList{"serve", "--http", QStringLiteral("127.0.0.1:%1").arg(kPort)} + extra, ns.name()));
        ASSERT_TRUE(server.waitForLine("serving ", 15000)) << qPrintable(server.output() + server.errors());
    }

    WebHttpClient client(const QByteArray& cookie = {}) const {
        WebHttpClient http(ns.name(), kPort);
        http.cookie = cookie;
        return http;
    }

    QByteArray signIn(const QString& name, const QString& password) {
        const HttpReply reply =
            client().request("POST", "/api/v1/session", json({{"name", name}, {"password", password}}));
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        return reply.header("set-cookie").split(';').first();
    }

    QString tone(const QString& name, double frequency, double seconds) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeToneWav(path, {frequency, seconds, 8000, 1, 0.5}));
        return path;
    }

    LoopbackNamespace ns;
    QTemporaryDir dir;
    QProcessEnvironment environment;
    ChildProcess server;
};

QJsonObject findZone(const QJsonArray& zones, int id) {
    for (const QJsonValue& zone : zones) {
        if (zone.toObject().value("id").toInt() == id) {
            return zone.toObject();
        }
    }
    return {};
}

// The operator may start and stop, nothing more; a page of another site may not even do that.
TEST_F(WebServeTest, AnOperatorStartsAZoneAndItsMulticastCarriesTheTone) {
    const QString group = "239.255.48.1";
    const int port = 16480;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, "lo", ns.name())) << qPrintable(receiver.error());
    const int id = addZone({"--name", "Lobby", "--address", QStringLiteral("%1:%2").arg(group).arg(port),
                            "--codec", "pcmu", "--source", "playlist", "--file", tone("a.wav", 600, 3.0)});
    ASSERT_GT(id, 0);
    serve();
    const QByteArray start = QStringLiteral("/api/v1/zones/%1/start").arg(id).toUtf8();

    EXPECT_EQ(client().request("GET", "/api/v1/zones").status, 401);
    EXPECT_EQ(client().request("POST", start).status, 401);
    const QByteArray op = signIn("op", kOperatorPassword);
    ASSERT_FALSE(op.isEmpty());
    // Admin-only changes: refused, nothing stored.
    const QByteArray zonePath = QStringLiteral("/api/v1/zones/%1").arg(id).toUtf8();
    EXPECT_EQ(client(op).request("POST", "/api/v1/zones", json({{"name", "Mine"}})).status, 403);
    EXPECT_EQ(client(op).request("PUT", zonePath, json({{"name", "Renamed"}})).status, 403);
    EXPECT_EQ(client(op).request("DELETE", zonePath).status, 403);
    // Another site's page, with the operator's cookie: refused, and the zone stays silent.
    WebHttpClient foreign = client(op);
    foreign.sendOrigin = false;
    EXPECT_EQ(foreign.request("POST", start, {}, {{"Origin", "http://evil.example"}}).status, 403);
    EXPECT_FALSE(receiver.waitForPackets(1, 700)) << "another origin started the zone";
    const QJsonArray untouched = zoneListJson();
    ASSERT_EQ(untouched.size(), 1);
    EXPECT_EQ(untouched[0].toObject().value("name").toString(), "Lobby");

    // The push channel, open before the start, carries the run state and the level.
    HttpReply upgrade;
    const int socket = client().openWebSocket(client().origin(), op, &upgrade);
    ASSERT_GE(socket, 0) << upgrade.status << upgrade.body.constData();

    const HttpReply started = client(op).request("POST", start);
    ASSERT_EQ(started.status, 200) << started.body.constData();
    EXPECT_TRUE(started.json().value("runState").toObject().value("running").toBool());
    ASSERT_TRUE(receiver.waitForPackets(100, 5000)) << qPrintable(server.output() + server.errors());
    const DecodedAudio audio = [&] {
        PayloadDecoder decoder(0);
        for (const ReceivedRtp& packet : receiver.packets()) {
            decoder.decode(packet.payload);
        }
        return decoder.audio();
    }();
    EXPECT_NEAR(dominantFrequency(audio.slice(0.5, 1.5), audio.sampleRate), 600, 5);

    bool levelPushed = false;
    for (int i = 0; i < 30 && !levelPushed; ++i) {
        const QJsonObject message =
            QJsonDocument::fromJson(WebHttpClient::readWebSocketMessage(socket, 1000)).object();
        const QJsonObject zone = findZone(message.value("zones").toArray(), id);
        levelPushed = zone.value("runState").toObject().value("running").toBool() &&
                      zone.value("levels").toObject().value("peak").toDouble() > 0.3;
    }
    EXPECT_TRUE(levelPushed) << "no pushed level of the running zone";
    ::close(socket);

    // The API's record is the command line's, with the live state of the same zone manager.
    const QJsonObject viaApi = client(op).request("GET", zonePath).json();
    const QJsonObject viaCli = findZone(zoneListJson(), id);
    for (const QString& column : viaCli.keys()) {
        if (column != "levels" && column != "sipPassword") {
            EXPECT_EQ(viaApi.value(column), viaCli.value(column)) << qPrintable(column);
        }
    }
    EXPECT_FALSE(viaApi.contains("sipPassword"));
    EXPECT_TRUE(viaApi.value("runState").toObject().value("running").toBool());
    EXPECT_TRUE(viaApi.value("levels").toObject().value("levelKnown").toBool());
    EXPECT_NEAR(viaApi.value("levels").toObject().value("peak").toDouble(), 0.5, 0.1);

    const HttpReply stopped =
        client(op).request("POST", QStringLiteral("/api/v1/zones/%1/stop").arg(id).toUtf8());
    EXPECT_EQ(stopped.status, 200) << stopped.body.constData();
    EXPECT_FALSE(stopped.json().value("runState").toObject().value("running").toBool());
    EXPECT_TRUE(receiver.waitForEnd(300, 3000));
    EXPECT_TRUE(server.waitForLine(QStringLiteral("zone %1 stopped (user)").arg(id), 3000));

    server.sendSignal(SIGTERM);
    EXPECT_EQ(server.waitForExit(10000), 0) << qPrintable(server.output() + server.errors());
    QString log;
    sh(QStringLiteral("cat %1/*.log").arg(dir.filePath("data/log")), &log);
    EXPECT_TRUE(log.contains(QStringLiteral("web: op started zone %1 from 127.0.0.1").arg(id)))
        << qPrintable(log);
}

// Spoken announcements through the API: what is wrong with a request is said with the right status
// and starts nothing; one that starts answers 202 with its zones and length; the zone is then busy for
// another one (409, with who holds it) unless an admin takes it over.
TEST_F(WebServeTest, AnnouncementsAreStartedOrRefusedWithAReason) {
    const int id = addZone({"--name", "Hall", "--address", "239.255.48.9:16490", "--codec", "pcmu",
                            "--source", "playlist", "--file", tone("a.wav", 600, 3.0)});
    ASSERT_GT(id, 0);
    serve();
    const QByteArray op = signIn("op", kOperatorPassword);
    const QByteArray admin = signIn("admin", kAdminPassword);
    const QJsonArray zone{id};
    const QString longText =
        QStringLiteral("This announcement keeps the hall busy for a while. ").repeated(4);

    const HttpReply voices = client(op).request("GET", "/api/v1/voices");
    ASSERT_EQ(voices.status, 200) << voices.body.constData();
    const QJsonArray tags = voices.json().value("voices").toArray();
    EXPECT_TRUE(tags.contains(QJsonValue("en")) && tags.contains(QJsonValue("zh")))
        << voices.body.constData();

    struct Case {
        const char* name;
        QByteArray cookie;
        QByteArray body;
        int status;
        const char* says;
    };
    const Case refused[] = {
        {"not signed in", {}, json({{"zones", zone}, {"text", "Hello"}}), 401, ""},
        {"not JSON", op, "zones=1", 400, ""},
        {"unknown member", op, json({{"zones", zone}, {"text", "Hello"}, {"loud", true}}), 400, "loud"},
        {"no text", op, json({{"zones", zone}}), 400, "text"},
        {"no zones", op, json({{"zones", QJsonArray()}, {"text", "Hello"}}), 400, "zones"},
        {"zone not a number", op, json({{"zones", QJsonArray{"hall"}}, {"text", "Hello"}}), 400, "zones"},
        {"blank text", op, json({{"zones", zone}, {"text", " \t "}}), 400, "empty"},
        {"text too long", op, json({{"zones", zone}, {"text", QString(2001, 'a')}}), 400, "2000"},
        {"unknown voice", op, json({{"zones", zone}, {"text", "Hello"}, {"voice", "xx-nowhere"}}), 400,
         "Unknown voice"},
        {"chime in a folder", op, json({{"zones", zone}, {"text", "Hello"}, {"chime", "../a.wav"}}), 400,
         "folder"},
        {"chime of no kind", op, json({{"zones", zone}, {"text", "Hello"}, {"chime", 3}}), 400, "chime"},
        {"missing chime", op, json({{"zones", zone}, {"text", "Hello"}, {"chime", "nothing.mp3"}}), 400,
         "no such bell sound"},
        {"unknown zone", op, json({{"zones", QJsonArray{id, 9999}}, {"text", "Hello"}}), 404, "9999"},
        {"take-over by an operator", op, json({{"zones", zone}, {"text", "Hello"}, {"takeOver", true}}), 403,
         "admin"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = client(c.cookie).request("POST", "/api/v1/announce", c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body.constData();
        EXPECT_TRUE(reply.body.contains(c.says)) << reply.body.constData();
    }
    EXPECT_FALSE(server.output().contains(QStringLiteral("zone %1 started").arg(id)))
        << "a refusal started it";

    const HttpReply started =
        client(op).request("POST", "/api/v1/announce", json({{"zones", zone}, {"text", longText}}));
    ASSERT_EQ(started.status, 202) << started.body.constData();
    EXPECT_EQ(started.json().value("zones").toArray(), zone);
    EXPECT_GT(started.json().value("durationMs").toInt(), 3000);
    EXPECT_EQ(started.json().value("chimeMs").toInt(), 0);

    const HttpReply busy =
        client(admin).request("POST", "/api/v1/announce", json({{"zones", zone}, {"text", "Hi"}}));
    EXPECT_EQ(busy.status, 409) << busy.body.constData();
    EXPECT_EQ(busy.json().value("holder").toString(), "op");
    EXPECT_EQ(busy.json().value("zones").toArray(), zone);
    EXPECT_TRUE(busy.json().value("canTakeOver").toBool());

    const HttpReply taken = client(admin).request(
        "POST", "/api/v1/announce", json({{"zones", zone}, {"text", "Hi"}, {"takeOver", true}}));
    EXPECT_EQ(taken.status, 202) << taken.body.constData();

    server.sendSignal(SIGTERM);
    EXPECT_EQ(server.waitForExit(10000), 0) << qPrintable(server.output() + server.errors());
    QString log;
    sh(QStringLiteral("cat %1/*.log").arg(dir.filePath("data/log")), &log);
    EXPECT_TRUE(log.contains(QStringLiteral("by \"op\" from 127.0.0.1 on zones %1").arg(id)))
        << qPrintable(log);
    EXPECT_TRUE(log.contains("speaks ")) << qPrintable(log);
    EXPECT_TRUE(log.contains("This announcement keeps the hall busy")) << "the text's beginning is logged";
}

// Announcements the zones cannot take are refused before a word is spoken: the speech engine does not
// even start. Two at once from one account: the second waits for nothing, it is refused.
TEST_F(WebServeTest, AnnouncementsAreCheckedBeforeTheyAreSpokenAndOneAccountHasOneAtATime) {
    const int hall = addZone({"--name", "Hall", "--address", "239.255.48.9:16490", "--codec", "pcmu",
                              "--source", "playlist", "--file", tone("a.wav", 600, 3.0)});
    const int yard = addZone({"--name", "Yard", "--address", "239.255.48.10:16490", "--codec", "pcmu",
                              "--source", "playlist", "--file", tone("b.wav", 600, 3.0)});
    ASSERT_GT(hall, 0);
    ASSERT_GT(yard, 0);
    serve();
    const QByteArray op = signIn("op", kOperatorPassword);
    const QString longest(2000, 'a');
    const struct {
        const char* what;
        QJsonArray zones;
        QJsonArray unknown;
    } unknownZones[] = {
        {"no such zone", {9999}, {9999}},
        {"one of two", {hall, 9998}, {9998}},
        {"all but the first", {hall, 9997, 9996}, {9997, 9996}},
    };
    for (const auto& c : unknownZones) {
        const HttpReply reply =
            client(op).request("POST", "/api/v1/announce", json({{"zones", c.zones}, {"text", longest}}));
        EXPECT_EQ(reply.status, 404) << c.what << ": " << reply.body.constData();
        EXPECT_EQ(reply.json().value("zones").toArray(), c.unknown) << c.what;
    }
    QString log;
    sh(QStringLiteral("cat %1/*.log").arg(dir.filePath("data/log")), &log);
    EXPECT_FALSE(log.contains("speech synthesis")) << "speech was made for a refusal:\n" << qPrintable(log);

    // The same account on two zones at once: one goes on the air, the other is refused while it waits.
    const QString text = QStringLiteral("The hall and the yard close in ten minutes. ").repeated(30);
    int statuses[2] = {0, 0};
    std::thread other([&] {
        statuses[1] =
            client(op)
                .request("POST", "/api/v1/announce", json({{"zones", QJsonArray{yard}}, {"text", text}}))
                .status;
    });
    statuses[0] =
        client(op)
            .request("POST", "/api/v1/announce", json({{"zones", QJsonArray{hall}}, {"text", text}}))
            .status;
    other.join();
    std::sort(std::begin(statuses), std::end(statuses));
    EXPECT_EQ(statuses[0], 202);
    EXPECT_EQ(statuses[1], 429);
}

// Zones added, refused and deleted through the API are the zone database's; one added by the command
// line while the service runs is in the API's list at once (the service's watch, no polling).
TEST_F(WebServeTest, AnAdminsZonesAreTheCommandLinesZones) {
    serve();
    const QByteArray admin = signIn("admin", kAdminPassword);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("data/media")));  // the API takes files of the media folder only
    const HttpReply added =
        client(admin).request("POST", "/api/v1/zones",
                              json({{"name", "Hall"},
                                    {"address", "239.255.48.2:16482"},
                                    {"flags", 1},
                                    {"files", QJsonArray{tone("data/media/b.wav", 400, 0.5)}},
                                    {"sipPassword", "not shown"}}));
    ASSERT_EQ(added.status, 201) << added.body.constData();
    const int id = added.json().value("id").toInt();
    EXPECT_FALSE(added.json().contains("sipPassword"));
    const QJsonObject stored = findZone(zoneListJson(), id);
    EXPECT_EQ(stored.value("name").toString(), "Hall");
    EXPECT_EQ(stored.value("address").toString(), "239.255.48.2:16482");
    EXPECT_EQ(stored.value("sipPassword").toString(), "not shown");
    const Result list = quorvactl({"zone", "list"});
    EXPECT_TRUE(list.out.contains("Hall")) << qPrintable(list.out);

    // Refused by the zone rules (the command line's words) or the JSON: nothing stored.
    const HttpReply refused = client(admin).request(
        "POST", "/api/v1/zones", json({{"name", "Bad"}, {"address", "nowhere"}, {"flags", 1}}));
    EXPECT_EQ(refused.status, 422);
    EXPECT_TRUE(
        refused.json().value("problems").toArray().contains("address \"nowhere\" is not IPv4-ADDRESS:PORT"))
        << refused.body.constData();
    EXPECT_EQ(client(admin).request("POST", "/api/v1/zones", json({{"nmae", "Typo"}})).status, 400);
    EXPECT_EQ(
        client(admin)
            .request("PUT", QStringLiteral("/api/v1/zones/%1").arg(id).toUtf8(), json({{"codec", "loud"}}))
            .status,
        400);
    EXPECT_EQ(zoneListJson().size(), 1);

    // The record as the API gives it (with its run state and levels), edited and given back.
    const QByteArray path = QStringLiteral("/api/v1/zones/%1").arg(id).toUtf8();
    QJsonObject record = client(admin).request("GET", path).json();
    ASSERT_TRUE(record.contains("levels"));
    record.insert("name", "Great Hall");
    const HttpReply changed = client(admin).request("PUT", path, json(record));
    EXPECT_EQ(changed.status, 200) << changed.body.constData();
    const QJsonObject edited = findZone(zoneListJson(), id);
    EXPECT_EQ(edited.value("name").toString(), "Great Hall");
    EXPECT_EQ(edited.value("sipPassword").toString(), "not shown")
        << "a password the API never sent was lost";

    // An open page hears of a zone the command line adds (the service's watch, not a poll of the file).
    HttpReply upgrade;
    const int socket = client().openWebSocket(client().origin(), admin, &upgrade);
    ASSERT_GE(socket, 0) << upgrade.status;
    const int other = addZone({"--name", "Yard", "--address", "239.255.48.3:16484", "--source", "playlist",
                               "--file", tone("c.wav", 500, 0.5)});
    bool told = false;
    for (int i = 0; i < 40 && !told; ++i) {
        const QByteArray message = WebHttpClient::readWebSocketMessage(socket, 250);
        told = QJsonDocument::fromJson(message).object().value("type").toString() == "list";
    }
    EXPECT_TRUE(told) << "no \"list\" message after the command line added a zone";
    ::close(socket);
    EXPECT_EQ(
        findZone(client(admin).request("GET", "/api/v1/zones").jsonArray(), other).value("name").toString(),
        "Yard");

    EXPECT_EQ(client(admin).request("DELETE", QStringLiteral("/api/v1/zones/%1").arg(id).toUtf8()).status,
              200);
    EXPECT_TRUE(findZone(zoneListJson(), id).isEmpty());
    EXPECT_EQ(client(admin).request("GET", QStringLiteral("/api/v1/zones/%1").arg(id).toUtf8()).status, 404);
}

// HTTPS with the certificate the package makes at installation (its script, run here): it verifies
// for 127.0.0.1, a second run keeps it, and TLS 1.1 is refused.
TEST_F(WebServeTest, HttpsWithTheInstallersCertificateRefusesTls11) {
    QAM_REQUIRE_TOOL("openssl");
    QAM_REQUIRE_TOOL("curl");
    const QString script = sourceDir() + "/packaging/quorva-web-certificate";
    const QString data = dir.filePath("data");
    const QString cert = data + "/web-cert.pem";
    const QString key = data + "/web-key.pem";
    QString made;
    ASSERT_EQ(sh(QStringLiteral("%1 %2 root 2>&1").arg(script, data), &made), 0) << qPrintable(made);
    EXPECT_EQ(QFile(key).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0)
        << "the key is readable by others";
    const QString first = readText(cert);
    ASSERT_TRUE(first.contains("BEGIN CERTIFICATE")) << qPrintable(made);
    QString kept;
    ASSERT_EQ(sh(QStringLiteral("%1 %2 root 2>&1").arg(script, data), &kept), 0);
    EXPECT_TRUE(kept.startsWith("keeping")) << qPrintable(kept);
    EXPECT_EQ(readText(cert), first) << "a second run replaced the certificate";
    serve({"--tls-cert", cert, "--tls-key", key});
    EXPECT_TRUE(
        server.output().contains(QStringLiteral("web interface on https://127.0.0.1:%1/").arg(kPort)));
    auto inside = [&](const QString& command) {
        QString output;
        sh(QStringLiteral("ip netns exec %1 %2").arg(ns.name(), command), &output, 20000);
        return output;
    };
    const QString old = inside(QStringLiteral("openssl s_client -connect 127.0.0.1:%1 -tls1_1 "
                                              "-cipher DEFAULT@SECLEVEL=0 </dev/null 2>&1")
                                   .arg(kPort));
    EXPECT_FALSE(old.contains("TLSv1.1, Cipher is")) << qPrintable(old);
    EXPECT_TRUE(old.contains("Cipher is (NONE)")) << qPrintable(old);
    const QString verified =
        inside(QStringLiteral("openssl s_client -connect 127.0.0.1:%1 -CAfile %2 -verify_ip 127.0.0.1 "
                              "-verify_return_error </dev/null 2>&1")
                   .arg(kPort)
                   .arg(cert));
    EXPECT_TRUE(verified.contains("Verify return code: 0 (ok)")) << qPrintable(verified);
    const QString answer =
        inside(QStringLiteral("curl -s -i -k --tlsv1.2 https://127.0.0.1:%1/api/v1/session").arg(kPort));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << qPrintable(answer);
    EXPECT_TRUE(answer.contains("\"accountsExist\":true")) << qPrintable(answer);
}

// A service asked for a web interface it cannot have says why and does not run.
TEST_F(WebServeTest, NoServiceRunsWithoutItsInterface) {
    QTemporaryDir files;
    const QString unreadable = files.filePath("missing.pem");
    // The port taken by another listener in the namespace.
    int taken = -1;
    {
        ScopedNetns inside(ns.name());
        ASSERT_TRUE(inside.ok());
        taken = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort + 1);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(taken, 1), 0);
    }
    const struct {
        QStringList arguments;
        int status;
        const char* says;
    } cases[] = {
        {{"--http", "127.0.0.1"}, 2, "is not ADDRESS:PORT"},
        {{"--http", "300.1.1.1:8080"}, 2, "is not ADDRESS:PORT"},
        {{"--tls-cert", unreadable, "--tls-key", unreadable}, 2, "--tls-cert goes with --http"},
        {{"--http", "127.0.0.1:18490", "--tls-cert", unreadable}, 2, "needs both --tls-cert and --tls-key"},
        {{"--http", "127.0.0.1:18490", "--http-allow-origin", "evil.example"}, 2, "is not an origin"},
        {{"--http", "127.0.0.1:18490", "--tls-cert", unreadable, "--tls-key", unreadable},
         1,
         "cannot read the TLS certificate"},
        {{"--http", QStringLiteral("127.0.0.1:%1").arg(kPort + 1)}, 1, "cannot listen on 127.0.0.1 port"},
        // Plain HTTP beyond loopback only when asked for (or behind a proxy): then it gets as far as
        // the port taken.
        {{"--http", "0.0.0.0:18490"}, 2, "would send passwords over the network in clear"},
        {{"--http", "[::]:18490"}, 2, "would send passwords over the network in clear"},
        {{"--http", QStringLiteral("0.0.0.0:%1").arg(kPort + 1), "--http-allow-plain"},
         1,
         "cannot listen on 0.0.0.0 port"},
        {{"--http", QStringLiteral("0.0.0.0:%1").arg(kPort + 1), "--http-trusted-proxy", "10.1.1.1"},
         1,
         "cannot listen on 0.0.0.0 port"},
        {{"--http", "127.0.0.1:18490", "--http-host", "pa/example"}, 2, "is not a host name or an IP address"},
        {{"--http-allow-plain"}, 2, "--http-allow-plain goes with --http"},
    };
    for (const auto& c : cases) {
        const Result r = quorvactl(QStringList{"serve"} + c.arguments);
        EXPECT_EQ(r.status, c.status) << qPrintable(c.arguments.join(' ') + "\n" + r.out + r.err);
        EXPECT_TRUE(r.err.contains(c.says)) << qPrintable(c.arguments.join(' ') + "\n" + r.err);
        EXPECT_FALSE(r.out.contains("serving ")) << qPrintable(r.out);
    }
    ::close(taken);
}

}  // namespace
