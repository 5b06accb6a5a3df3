// The web interface as a client meets it, over real sockets: quorva-web-testserver in a network
// namespace of its own, accounts in a real users.json, every route's refusals (no session, wrong
// role, other origin, bad bodies, unknown ids, too large), uploads checked by FFmpeg, pages that never
// leave their folder, the server's bounds (header size, connections, slow clients), the WebSocket push
// channel and HTTPS with TLS 1.2 or newer. The zones behind it are the in-memory test backend.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "WebHttpClient.h"
#include "WebTestAudio.h"
#include "web/auth/WebUserStore.h"

using namespace qamtest;

namespace {

constexpr quint16 kPort = 18080;
const char* const kAdminPassword = "admin password 1";
const char* const kOperatorPassword = "operator password 1";

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A TCP connection from the IPv6 address source (one of the namespace's own) to [::1]:port.
int connectFrom(const QString& netns, const char* source, quint16 port) {
    ScopedNetns inside(netns);
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    inet_pton(AF_INET6, source, &from.sin6_addr);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_addr = in6addr_loopback;
    if (!inside.ok() || fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// True when the server closed socket without a byte within timeoutMs (refused at once).
bool closedAtOnce(int socket, int timeoutMs = 2000) {
    pollfd poller{socket, POLLIN, 0};
    char byte = 0;
    return ::poll(&poller, 1, timeoutMs) > 0 && ::read(socket, &byte, 1) == 0;
}

// One request on an open socket, the connection kept; the answer's status (0: none).
int askOn(int socket, const QByteArray& head) {
    const QByteArray text = head + "\r\n";
    if (::send(socket, text.constData(), static_cast<size_t>(text.size()), MSG_NOSIGNAL) != text.size()) {
        return 0;
    }
    QByteArray answer;
    pollfd poller{socket, POLLIN, 0};
    while (!answer.contains("\r\n\r\n") && ::poll(&poller, 1, 5000) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(socket, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, n);
    }
    return WebHttpClient::parse(answer).status;
}

class WebApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        ASSERT_TRUE(ns.ok());
        ASSERT_TRUE(dir.isValid());
        data = dir.filePath("data");
        WebUserStore users(data + "/users.json");
        QString error;
        ASSERT_TRUE(users.add("admin", WebRole::Admin, kAdminPassword, &error)) << qPrintable(error);
        ASSERT_TRUE(users.add("op", WebRole::Operator, kOperatorPassword, &error)) << qPrintable(error);
    }

    void start(const QStringList& extra = {}, quint16 port = kPort) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUORVA_DATA_DIR", data);
        server.setEnvironment(environment);
        QStringList arguments;
        if (!extra.contains("--http")) {
            arguments << "--http" << QStringLiteral("127.0.0.1:%1").arg(port);
        }
        if (!extra.contains("--web-root")) {
            arguments << "--web-root" << binDir() + "/web";
        }
        ASSERT_TRUE(server.start(binDir() + "/quorva-web-testserver", arguments + extra, ns.name()));
        ASSERT_TRUE(server.waitForLine("listening on", 10000))
            << qPrintable(server.output() + server.errors());
    }

    WebHttpClient client(const QByteArray& cookie = {}) const {
        WebHttpClient http(ns.name(), kPort);
        http.cookie = cookie;
        return http;
    }

    // The session cookie ("name=value") of a successful sign-in.
    QByteArray signIn(const QString& name, const QString& password) {
        const HttpReply reply =
            client().request("POST", "/api/v1/session", json({{"name", name}, {"password", password}}));
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        return reply.header("set-cookie").split(';').first();
    }

    QString log() const { return readText(data + "/log/web-test.log"); }

    LoopbackNamespace ns;
    QTemporaryDir dir;
    QString data;
    ChildProcess server;
};

TEST_F(WebApiTest, WithoutASessionOnlyThePublicRoutesAnswer) {
    start();
    const struct {
        const char* method;
        const char* target;
    } guarded[] = {
        {"GET", "/api/v1/zones"},
        {"GET", "/api/v1/zones/1"},
        {"POST", "/api/v1/zones/1/start"},
        {"POST", "/api/v1/zones/1/stop"},
        {"POST", "/api/v1/zones"},
        {"PUT", "/api/v1/zones/1"},
        {"DELETE", "/api/v1/zones/1"},
        {"GET", "/api/v1/accounts"},
        {"POST", "/api/v1/accounts"},
        {"PUT", "/api/v1/accounts/op"},
        {"DELETE", "/api/v1/accounts/op"},
        {"GET", "/api/v1/media"},
        {"POST", "/api/v1/media?name=a.wav"},
        {"DELETE", "/api/v1/media/a.wav"},
        {"GET", "/api/v1/log"},
        {"PUT", "/api/v1/session/password"},
    };
    for (const auto& route : guarded) {
        const HttpReply reply = client().request(route.method, route.target, "{}");
        EXPECT_EQ(reply.status, 401) << route.method << ' ' << route.target;
        EXPECT_EQ(reply.json().value("error").toString(), "sign in first") << reply.body.constData();
        EXPECT_EQ(reply.header("cache-control"), QByteArray("no-store"));
    }
    // A forged cookie is no session either.
    const HttpReply forged =
        client("quorva-session=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").request("GET", "/api/v1/zones");
    EXPECT_EQ(forged.status, 401);

    const HttpReply session = client().request("GET", "/api/v1/session");
    EXPECT_EQ(session.status, 200);
    EXPECT_FALSE(session.json().value("signedIn").toBool());
    EXPECT_TRUE(session.json().value("accountsExist").toBool());
    const HttpReply languages = client().request("GET", "/api/v1/languages");
    EXPECT_EQ(languages.status, 200);
    EXPECT_GE(languages.jsonArray().size(), 2);
    const HttpReply chinese = client().request("GET", "/api/v1/texts/Chinese");
    EXPECT_EQ(chinese.status, 200);
    EXPECT_EQ(chinese.json().value("sign in").toString(), QString::fromUtf8("登录"));
    EXPECT_EQ(client().request("GET", "/api/v1/texts/..%2fconf").status, 400);
    EXPECT_EQ(client().request("GET", "/api/v1/texts/Klingon").status, 404);
    EXPECT_EQ(client().request("GET", "/api/v1/nothing").status, 404);
    const HttpReply wrongMethod = client().request("PATCH", "/api/v1/zones", "{}");
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.header("allow"), "GET, POST");
}

TEST_F(WebApiTest, SignInFailsAlikeThenWorksAndSignOutEndsTheSession) {
    start();
    const HttpReply wrongPassword =
        client().request("POST", "/api/v1/session", json({{"name", "admin"}, {"password", "guess 1234"}}));
    const HttpReply unknownUser =
        client().request("POST", "/api/v1/session", json({{"name", "nobody"}, {"password", kAdminPassword}}));
    EXPECT_EQ(wrongPassword.status, 401);
    EXPECT_EQ(unknownUser.status, 401);
    EXPECT_EQ(wrongPassword.body, unknownUser.body);  // nothing tells which of the two was wrong
    EXPECT_TRUE(wrongPassword.header("set-cookie").isEmpty());
    EXPECT_EQ(client().request("POST", "/api/v1/session", json({{"name", "admin"}})).status, 400);

    const HttpReply ok =
        client().request("POST", "/api/v1/session", json({{"name", "admin"}, {"password", kAdminPassword}}));
    ASSERT_EQ(ok.status, 200);
    const QByteArray setCookie = ok.header("set-cookie");
    EXPECT_TRUE(setCookie.startsWith("quorva-session=")) << setCookie.constData();
    EXPECT_TRUE(setCookie.contains("HttpOnly"));
    EXPECT_TRUE(setCookie.contains("SameSite=Strict"));
    EXPECT_FALSE(setCookie.contains("Secure"));  // plain HTTP
    const QByteArray cookie = setCookie.split(';').first();

    const HttpReply session = client(cookie).request("GET", "/api/v1/session");
    EXPECT_TRUE(session.json().value("signedIn").toBool());
    EXPECT_EQ(session.json().value("role").toString(), "admin");
    EXPECT_EQ(client(cookie).request("GET", "/api/v1/zones").status, 200);
    const HttpReply out = client(cookie).request("DELETE", "/api/v1/session");
    EXPECT_EQ(out.status, 200);
    EXPECT_TRUE(out.header("set-cookie").contains("Max-Age=0"));
    EXPECT_EQ(client(cookie).request("GET", "/api/v1/zones").status, 401);

    const QString text = log();
    EXPECT_TRUE(text.contains("sign-in as \"admin\" from 127.0.0.1 failed")) << qPrintable(text);
    EXPECT_FALSE(text.contains("\"nobody\"")) << "a name that is no account is logged by its first letters";
    EXPECT_TRUE(text.contains("admin (admin) signed in from 127.0.0.1"));
    EXPECT_TRUE(text.contains("admin signed out from 127.0.0.1"));
    EXPECT_FALSE(text.contains(kAdminPassword));
    EXPECT_FALSE(text.contains("guess 1234"));
    EXPECT_FALSE(text.contains(QString::fromLatin1(cookie.mid(cookie.indexOf('=') + 1))));
}

// An account made with a one-time password ("quorvactl user add --random-password") may sign in, but
// nothing else until its user has chosen a password of their own: no route, no WebSocket.
TEST_F(WebApiTest, AnAccountWithAOneTimePasswordMayOnlyChooseANewOne) {
    const char* const given = "given password 1";
    const char* const chosen = "chosen password 1";
    WebUserStore users(data + "/users.json");
    QString error;
    ASSERT_TRUE(users.add("first", WebRole::Admin, given, &error, true)) << qPrintable(error);
    start();
    const HttpReply signedIn =
        client().request("POST", "/api/v1/session", json({{"name", "first"}, {"password", given}}));
    ASSERT_EQ(signedIn.status, 200);
    EXPECT_TRUE(signedIn.json().value("mustChangePassword").toBool());
    const QByteArray cookie = signedIn.header("set-cookie").split(';').first();
    EXPECT_TRUE(client(cookie).request("GET", "/api/v1/session").json().value("mustChangePassword").toBool());

    const struct {
        const char* method;
        const char* path;
    } held[] = {{"GET", "/api/v1/zones"}, {"GET", "/api/v1/accounts"}, {"GET", "/api/v1/log"},
                {"POST", "/api/v1/zones/1/start"}, {"GET", "/api/v1/voices"}};
    for (const auto& route : held) {
        const HttpReply reply = client(cookie).request(route.method, route.path);
        EXPECT_EQ(reply.status, 403) << route.method << ' ' << route.path;
        EXPECT_TRUE(reply.json().value("mustChangePassword").toBool()) << route.path;
    }
    HttpReply upgrade;
    EXPECT_EQ(client().openWebSocket(client().origin(), cookie, &upgrade), -1);
    EXPECT_EQ(upgrade.status, 403);

    // The given password is not a new one; another one lifts the mark for every route.
    EXPECT_EQ(client(cookie)
                  .request("PUT", "/api/v1/session/password",
                           json({{"currentPassword", given}, {"newPassword", given}}))
                  .status,
              400);
    const HttpReply changed = client(cookie).request(
        "PUT", "/api/v1/session/password", json({{"currentPassword", given}, {"newPassword", chosen}}));
    ASSERT_EQ(changed.status, 200) << changed.body.constData();
    const QByteArray renewed = changed.header("set-cookie").split(';').first();
    EXPECT_EQ(client(renewed).request("GET", "/api/v1/zones").status, 200);
    EXPECT_FALSE(client(renewed).request("GET", "/api/v1/session").json().value("mustChangePassword").toBool());
    EXPECT_FALSE(users.find("first")->mustChangePassword);
    EXPECT_FALSE(log().contains(given));
}

TEST_F(WebApiTest, RepeatedFailuresSlowDownPerAccountAndPerAddress) {
    start({"--trusted-proxy", "127.0.0.1"});
    auto attempt = [&](const char* name, const char* password, const char* from) {
        return client().request("POST", "/api/v1/session", json({{"name", name}, {"password", password}}),
                                {{"X-Forwarded-For", from}});
    };
    // Five failures are free; the sixth makes the next try wait 1 s, the seventh 2 s.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(attempt("admin", "wrong password", "10.9.9.9").status, 401) << i;
    }
    EXPECT_EQ(attempt("admin", kAdminPassword, "10.9.9.9").status, 429);
    QThread::msleep(1100);
    EXPECT_EQ(attempt("admin", "wrong password", "10.9.9.9").status, 401);
    const HttpReply blocked = attempt("admin", kAdminPassword, "10.9.9.9");
    EXPECT_EQ(blocked.status, 429);
    EXPECT_TRUE(blocked.json().value("error").toString().startsWith("Too many failed sign-ins"));
    EXPECT_EQ(blocked.header("retry-after"), QByteArray("2"));
    EXPECT_EQ(attempt("op", kOperatorPassword, "10.9.9.9").status, 429) << "the address waits";
    EXPECT_EQ(attempt("admin", kAdminPassword, "10.8.8.8").status, 429) << "the account waits";
    EXPECT_EQ(attempt("op", kOperatorPassword, "10.8.8.8").status, 200);
    EXPECT_TRUE(log().contains("sign-in as \"admin\" from 10.9.9.9 refused: too many failures"));
}

// The hashes the server made and checked, as it says when it stops.
struct PasswordWork {
    int hashed = -1;
    int checked = -1;
};

PasswordWork stopAndCountPasswordWork(ChildProcess& server) {
    server.sendSignal(SIGTERM);
    EXPECT_EQ(server.waitForExit(10000), 0);
    PasswordWork work;
    const QString output = server.output();
    const qsizetype at = output.indexOf("password hashes made ");
    if (at >= 0) {
        std::sscanf(output.mid(at).toUtf8().constData(), "password hashes made %d, checked %d", &work.hashed,
                    &work.checked);
    }
    return work;
}

TEST_F(WebApiTest, ParallelWrongPasswordsReachTheHashOnlyAsOftenAsAllowed) {
    start();
    std::vector<int> statuses(40, 0);
    std::vector<std::thread> guesses;
    for (size_t i = 0; i < statuses.size(); ++i) {
        guesses.emplace_back([this, &statuses, i] {
            statuses[i] =
                client()
                    .request("POST", "/api/v1/session",
                             json({{"name", "admin"}, {"password", QStringLiteral("guess %1").arg(i)}}))
                    .status;
        });
    }
    for (std::thread& guess : guesses) {
        guess.join();
    }
    const auto answered = [&statuses](int status) {
        return std::count(statuses.begin(), statuses.end(), status);
    };
    EXPECT_LE(answered(401), 6);
    EXPECT_EQ(answered(401) + answered(429), 40) << "other answers than 401 and 429";
    const PasswordWork work = stopAndCountPasswordWork(server);
    EXPECT_LE(work.checked, 6) << "wrong passwords hashed";
    EXPECT_GE(work.checked, 1);
}

// A client that signed in to an account before (its address, or a session it holds) is spared that
// account's wait, so that strangers cannot lock the real user out; signing in ends the session the
// client came with.
TEST_F(WebApiTest, StrangersCannotLockOutAnAccountsOwnClients) {
    start({"--trusted-proxy", "127.0.0.1"});
    auto attempt = [&](const QByteArray& cookie, const char* password, const char* from) {
        return client(cookie).request("POST", "/api/v1/session",
                                      json({{"name", "admin"}, {"password", password}}),
                                      {{"X-Forwarded-For", from}});
    };
    ASSERT_EQ(attempt({}, kAdminPassword, "10.1.1.1").status, 200);
    const HttpReply held = attempt({}, kAdminPassword, "10.2.2.2");
    ASSERT_EQ(held.status, 200);
    const QByteArray session = held.header("set-cookie").split(';').first();
    const struct {
        const char* who;
        QByteArray cookie;
        const char* from;
        int status;
    } clients[] = {
        {"a stranger", {}, "10.3.3.3", 429},
        {"the address that signed in before", {}, "10.1.1.1", 200},
        {"a client with a session, from anywhere", session, "10.4.4.4", 200},
    };
    int round = 0;
    for (const auto& c : clients) {
        // Strangers fail from addresses of their own until the account waits (a success ends the wait).
        ++round;
        for (int i = 0; i < 7; ++i) {
            attempt({}, "wrong password",
                    QStringLiteral("10.9.%1.%2").arg(round).arg(i).toUtf8().constData());
        }
        EXPECT_EQ(attempt(c.cookie, kAdminPassword, c.from).status, c.status) << c.who;
    }
    EXPECT_EQ(client(session).request("GET", "/api/v1/zones").status, 401)
        << "the session the client came with outlived its new sign-in";
}

// Each check of a current password hashes it: a session gets a few wrong ones, then waits.
TEST_F(WebApiTest, WrongCurrentPasswordsMakeTheSessionWait) {
    start();
    const WebHttpClient op = client(signIn("op", kOperatorPassword));
    const QByteArray wrong = json({{"currentPassword", "not it at all"}, {"newPassword", "new operator pw"}});
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(op.request("PUT", "/api/v1/session/password", wrong).status, 403) << i;
    }
    const HttpReply waits = op.request("PUT", "/api/v1/session/password", wrong);
    EXPECT_EQ(waits.status, 429) << waits.body.constData();
    EXPECT_EQ(waits.header("retry-after"), QByteArray("1"));
    const PasswordWork work = stopAndCountPasswordWork(server);
    EXPECT_EQ(work.checked, 1 + 6) << "the sign-in and the six wrong passwords";
}

// The hash that answers unknown names is made at start-up, not by the first of them.
TEST_F(WebApiTest, TheHashForUnknownNamesIsMadeAtStartUp) {
    start();
    EXPECT_EQ(stopAndCountPasswordWork(server).hashed, 1);
}

// Operators see stream URLs without credentials; re-pointing a zone's SIP account needs its password.
TEST_F(WebApiTest, ZoneSecretsStayWithAdmins) {
    start();
    const WebHttpClient admin = client(signIn("admin", kAdminPassword));
    const WebHttpClient op = client(signIn("op", kOperatorPassword));
    const QString url = "https://radio:s3cret@stream.example:8443/live?id=1";
    const QString masked = "https://***@stream.example:8443/live?id=1";
    ASSERT_EQ(admin.request("PUT", "/api/v1/zones/1", json({{"flags", 4}, {"streamUrl", url}})).status, 200);
    ASSERT_EQ(op.request("POST", "/api/v1/zones/1/start").status, 200);  // it plays the stream now
    const struct {
        const char* who;
        const WebHttpClient& reader;
        const char* target;
        QString streamUrl;
    } reads[] = {
        {"an operator's zone", op, "/api/v1/zones/1", masked},
        {"an operator's list", op, "/api/v1/zones", masked},
        {"an admin's zone", admin, "/api/v1/zones/1", url},
    };
    for (const auto& c : reads) {
        const HttpReply reply = c.reader.request("GET", c.target);
        const QJsonObject zone = reply.json().isEmpty() ? reply.jsonArray().at(0).toObject() : reply.json();
        EXPECT_EQ(zone.value("streamUrl").toString(), c.streamUrl) << c.who;
        EXPECT_EQ(zone.value("levels").toObject().value("source").toString(), c.streamUrl) << c.who;
        EXPECT_FALSE(reply.body.contains("secret-1")) << c.who << ": the SIP password was sent";
    }

    // What a zone plays reaches every page without the credentials.
    HttpReply upgrade;
    const int push = op.openWebSocket(op.origin(), op.cookie, &upgrade);
    ASSERT_GE(push, 0) << upgrade.status;
    QByteArray pushed;
    for (int i = 0; i < 5; ++i) {
        pushed += WebHttpClient::readWebSocketMessage(push, 1000);
    }
    ::close(push);
    EXPECT_TRUE(pushed.contains(masked.toUtf8())) << pushed.constData();
    EXPECT_FALSE(pushed.contains("s3cret")) << pushed.constData();

    const struct {
        const char* what;
        QJsonObject fields;
        int status;
    } changes[] = {
        {"another SIP server", {{"sipServer", "10.6.6.6"}}, 422},
        {"another SIP port", {{"sipPort", "5999"}}, 422},
        {"a proxy in between", {{"sipProxyEnable", 1}, {"sipProxyServer", "10.6.6.6"}}, 422},
        {"the same server again, with other fields", {{"sipServer", ""}, {"name", "Zone 1"}}, 200},
        {"another server with the password", {{"sipServer", "10.6.6.6"}, {"sipPassword", "secret-1"}}, 200},
    };
    for (const auto& c : changes) {
        const HttpReply reply = admin.request("PUT", "/api/v1/zones/1", json(c.fields));
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body.constData();
        if (c.status == 422) {
            EXPECT_TRUE(reply.json().value("error").toString().contains("sipPassword"))
                << reply.body.constData();
        }
    }
    EXPECT_EQ(admin.request("GET", "/api/v1/zones/1").json().value("sipServer").toString(), "10.6.6.6");
}

TEST_F(WebApiTest, OperatorsRunZonesButChangeNothingElseAndNeverFromAnotherOrigin) {
    start();
    const QByteArray op = signIn("op", kOperatorPassword);
    const HttpReply zones = client(op).request("GET", "/api/v1/zones");
    ASSERT_EQ(zones.status, 200);
    ASSERT_EQ(zones.jsonArray().size(), 3);
    EXPECT_FALSE(zones.body.contains("sipPassword"));  // SIP passwords go in, never out
    EXPECT_TRUE(zones.jsonArray().at(0).toObject().contains("runState"));

    const struct {
        const char* method;
        const char* target;
    } adminOnly[] = {
        {"POST", "/api/v1/zones"},           {"PUT", "/api/v1/zones/1"}, {"DELETE", "/api/v1/zones/1"},
        {"GET", "/api/v1/accounts"},         {"GET", "/api/v1/log"},     {"GET", "/api/v1/media"},
        {"POST", "/api/v1/media?name=x.wav"}};
    for (const auto& route : adminOnly) {
        const HttpReply reply = client(op).request(route.method, route.target, R"({"name":"x"})");
        EXPECT_EQ(reply.status, 403) << route.method << ' ' << route.target;
        EXPECT_EQ(reply.json().value("error").toString(), "this needs the admin role");
    }

    // The operator's cookie from another site's page, or with no Origin: refused, nothing started.
    for (const QByteArray& origin :
         {QByteArray("http://evil.example"), QByteArray("null"), QByteArray("http://127.0.0.1:18081"),
          QByteArray("https://127.0.0.1:18080")}) {
        WebHttpClient foreign = client(op);
        foreign.sendOrigin = false;
        const HttpReply reply = foreign.request("POST", "/api/v1/zones/1/start", {}, {{"Origin", origin}});
        EXPECT_EQ(reply.status, 403) << origin.constData();
    }
    WebHttpClient noOrigin = client(op);
    noOrigin.sendOrigin = false;
    EXPECT_EQ(noOrigin.request("POST", "/api/v1/zones/1/start").status, 403);
    EXPECT_FALSE(client(op)
                     .request("GET", "/api/v1/zones/1")
                     .json()
                     .value("runState")
                     .toObject()
                     .value("running")
                     .toBool());

    const HttpReply started = client(op).request("POST", "/api/v1/zones/1/start");
    EXPECT_EQ(started.status, 200) << started.body.constData();
    EXPECT_TRUE(client(op)
                    .request("GET", "/api/v1/zones/1")
                    .json()
                    .value("runState")
                    .toObject()
                    .value("running")
                    .toBool());
    EXPECT_EQ(client(op).request("POST", "/api/v1/zones/1/stop").status, 200);
    const QString text = log();
    EXPECT_TRUE(text.contains("Origin \"http://evil.example\" is not this server's")) << qPrintable(text);
    EXPECT_TRUE(text.contains("op started zone 1 from 127.0.0.1"));
    EXPECT_TRUE(text.contains("POST /api/v1/zones by op from 127.0.0.1 refused: needs the admin role"));
}

TEST_F(WebApiTest, ZoneRouteErrorsAreClearAndStoreNothing) {
    start();
    const WebHttpClient admin = client(signIn("admin", kAdminPassword));
    const QByteArray before = admin.request("GET", "/api/v1/zones").body;
    const struct {
        const char* method;
        const char* target;
        QByteArray body;
        int status;
        const char* error;
    } cases[] = {
        {"POST", "/api/v1/zones", "{", 400, "the body is not valid JSON"},
        {"POST", "/api/v1/zones", "[1]", 400, "the body must be a JSON object"},
        {"POST", "/api/v1/zones", "", 400, "the request has no body"},
        {"POST", "/api/v1/zones", R"({"name":"x","colour":"red"})", 400, "unknown zone field \"colour\""},
        {"POST", "/api/v1/zones", R"({"name":5})", 400, "zone field \"name\" has a value of the wrong kind"},
        {"POST", "/api/v1/zones", R"({"name":"x","address":"nowhere","flags":1})", 422,
         "address \"nowhere\" is not IPv4-ADDRESS:PORT"},
        {"POST", "/api/v1/zones", R"({"name":"x","flags":0})", 422, "no source is selected"},
        {"POST", "/api/v1/zones", "{\"name\":\"" + QByteArray(70000, 'x') + "\"}", 413,
         "larger than 65536 bytes"},
        {"GET", "/api/v1/zones/99", "", 404, "no zone 99"},
        {"GET", "/api/v1/zones/abc", "", 404, "no zone abc"},
        {"GET", "/api/v1/zones/0", "", 404, "no zone 0"},
        {"GET", "/api/v1/zones/99999999999", "", 404, "no zone 99999999999"},
        {"PUT", "/api/v1/zones/99", R"({"name":"x"})", 404, "no zone 99"},
        {"PUT", "/api/v1/zones/1", R"({"address":"1.2.3"})", 422,
         "address \"1.2.3\" is not IPv4-ADDRESS:PORT"},
        {"PUT", "/api/v1/zones/1", R"({"events":[5]})", 400,
         "zone field \"events\" has a value of the wrong kind"},
        {"DELETE", "/api/v1/zones/99", "", 404, "no zone 99"},
        {"POST", "/api/v1/zones/99/start", "", 404, "no zone 99"},
        {"POST", "/api/v1/zones/x/stop", "", 404, "no zone x"},
    };
    for (const auto& entry : cases) {
        const HttpReply reply = admin.request(entry.method, entry.target, entry.body);
        EXPECT_EQ(reply.status, entry.status)
            << entry.method << ' ' << entry.target << ": " << reply.body.constData();
        EXPECT_TRUE(reply.json().value("error").toString().contains(entry.error))
            << entry.method << ' ' << entry.target << ": " << reply.body.left(300).constData();
    }
    const HttpReply refused =
        admin.request("POST", "/api/v1/zones", R"({"name":"x","address":"a","flags":3})");
    EXPECT_EQ(refused.json().value("problems").toArray().size(), 2) << refused.body.constData();
    EXPECT_EQ(admin.request("GET", "/api/v1/zones").body.size(), before.size());  // nothing stored

    const HttpReply added =
        admin.request("POST", "/api/v1/zones", R"({"name":"Hall","address":"239.1.1.1:5004","flags":1})");
    ASSERT_EQ(added.status, 201) << added.body.constData();
    const QByteArray id = QByteArray::number(added.json().value("id").toInt());
    EXPECT_EQ(admin.request("PUT", "/api/v1/zones/" + id, R"({"name":"Great Hall"})")
                  .json()
                  .value("name")
                  .toString(),
              "Great Hall");
    EXPECT_EQ(admin.request("GET", "/api/v1/zones").jsonArray().size(), 4);
    EXPECT_EQ(admin.request("DELETE", "/api/v1/zones/" + id).status, 200);
    EXPECT_EQ(admin.request("GET", "/api/v1/zones/" + id).status, 404);
    EXPECT_TRUE(log().contains("admin added zone " + id + " from 127.0.0.1"));
}

TEST_F(WebApiTest, AccountsAreManagedByAdminsWithinTheRules) {
    start();
    const WebHttpClient admin = client(signIn("admin", kAdminPassword));
    const struct {
        const char* method;
        const char* target;
        QByteArray body;
        int status;
        const char* error;
    } cases[] = {
        {"POST", "/api/v1/accounts", R"({"name":"carol","role":"operator"})", 400,
         "field \"password\" is missing"},
        {"POST", "/api/v1/accounts", R"({"name":"carol","role":"operator","password":"long enough","x":1})",
         400, "unknown field \"x\""},
        {"POST", "/api/v1/accounts", R"({"name":"carol","role":1,"password":"long enough"})", 400,
         "field \"role\" must be a string"},
        {"POST", "/api/v1/accounts", R"({"name":"carol","role":"boss","password":"long enough"})", 400,
         "role must be \"admin\" or \"operator\""},
        {"POST", "/api/v1/accounts", R"({"name":"carol","role":"operator","password":"short"})", 400,
         "at least 8 characters"},
        {"POST", "/api/v1/accounts", R"({"name":"../carol","role":"operator","password":"long enough"})", 400,
         "a user name"},
        {"POST", "/api/v1/accounts", R"({"name":"OP","role":"operator","password":"long enough"})", 409,
         "an account named \"op\" exists already"},
        {"PUT", "/api/v1/accounts/nobody", R"({"role":"admin"})", 404, "no account named \"nobody\""},
        {"PUT", "/api/v1/accounts/op", "{}", 400, "give \"role\", \"password\" or both"},
        {"PUT", "/api/v1/accounts/admin", R"({"role":"operator"})", 409, "last admin"},
        {"DELETE", "/api/v1/accounts/admin", "", 409, "last admin"},
        {"DELETE", "/api/v1/accounts/nobody", "", 404, "no account named \"nobody\""},
    };
    for (const auto& entry : cases) {
        const HttpReply reply = admin.request(entry.method, entry.target, entry.body);
        EXPECT_EQ(reply.status, entry.status)
            << entry.method << ' ' << entry.target << ": " << reply.body.constData();
        EXPECT_TRUE(reply.json().value("error").toString().contains(entry.error)) << reply.body.constData();
    }
    const HttpReply list = admin.request("GET", "/api/v1/accounts");
    EXPECT_EQ(list.jsonArray().size(), 2);
    EXPECT_FALSE(list.body.contains("argon2"));

    ASSERT_EQ(admin
                  .request("POST", "/api/v1/accounts",
                           R"({"name":"carol","role":"operator","password":"first pass"})")
                  .status,
              201);
    const QByteArray carol = signIn("carol", "first pass");
    ASSERT_EQ(admin.request("PUT", "/api/v1/accounts/carol", R"({"password":"second pass"})").status, 200);
    EXPECT_EQ(client(carol).request("GET", "/api/v1/zones").status, 401)
        << "the old password's session ended";
    const QByteArray again = signIn("carol", "second pass");
    EXPECT_EQ(admin.request("PUT", "/api/v1/accounts/carol", R"({"role":"admin"})").status, 200);
    EXPECT_EQ(client(again).request("GET", "/api/v1/accounts").status, 200) << "the new role holds at once";
    ASSERT_EQ(admin.request("DELETE", "/api/v1/accounts/carol").status, 200);
    EXPECT_EQ(client(again).request("GET", "/api/v1/zones").status, 401);

    // Anyone signed in changes their own password, knowing the current one.
    const WebHttpClient op = client(signIn("op", kOperatorPassword));
    EXPECT_EQ(op.request("PUT", "/api/v1/session/password",
                         R"({"currentPassword":"wrong one","newPassword":"new operator pw"})")
                  .status,
              403);
    const HttpReply changed =
        op.request("PUT", "/api/v1/session/password",
                   json({{"currentPassword", kOperatorPassword}, {"newPassword", "new operator pw"}}));
    EXPECT_EQ(changed.status, 200) << changed.body.constData();
    signIn("op", "new operator pw");
    EXPECT_TRUE(log().contains("admin deleted account carol from 127.0.0.1"));
    // The account lines name who, whom and what changed, never a password or a session.
    const QString text = log();
    EXPECT_TRUE(text.contains("admin added account carol (operator) from 127.0.0.1")) << qPrintable(text);
    EXPECT_TRUE(text.contains("admin changed account carol (password) from 127.0.0.1")) << qPrintable(text);
    EXPECT_TRUE(text.contains("admin changed account carol (role admin) from 127.0.0.1")) << qPrintable(text);
    for (const QString& secret :
         {QStringLiteral("first pass"), QStringLiteral("second pass"), QStringLiteral("new operator pw"),
          QString::fromUtf8(kOperatorPassword), QString::fromUtf8(carol.split('=').last()),
          QString::fromUtf8(again.split('=').last())}) {
        EXPECT_FALSE(text.contains(secret)) << "the log holds a secret: " << qPrintable(secret);
    }
}

TEST_F(WebApiTest, UploadsAreCheckedByFfmpegAndLeaveNothingBehindWhenRefused) {
    ASSERT_TRUE(QDir().mkpath(data + "/media"));
    ASSERT_TRUE(writeFile(data + "/media/.upload-cut-off.wav", "half an upload of a service that stopped"));
    start({"--max-upload-bytes", "200000"});
    const WebHttpClient admin = client(signIn("admin", kAdminPassword));
    const QString media = data + "/media";
    const QList<QPair<QByteArray, QByteArray>> binary = {{"Content-Type", "application/octet-stream"}};
    auto leftovers = [&] { return QDir(media).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); };

    const HttpReply text =
        admin.request("POST", "/api/v1/media?name=notes.mp3", "just words, no audio", binary);
    EXPECT_EQ(text.status, 422);
    EXPECT_TRUE(text.json().value("error").toString().startsWith("\"notes.mp3\" was not stored: "))
        << text.body.constData();
    EXPECT_TRUE(leftovers().isEmpty()) << qPrintable(leftovers().join(' '));
    EXPECT_TRUE(log().contains("upload of notes.mp3 by admin from 127.0.0.1 refused"));

    const struct {
        const char* target;
        int status;
    } badNames[] = {{"/api/v1/media?name=%2e%2e%2fx.wav", 400},
                    {"/api/v1/media?name=x.exe", 400},
                    {"/api/v1/media?name=.x.wav", 400},
                    {"/api/v1/media", 400}};
    for (const auto& entry : badNames) {
        EXPECT_EQ(admin.request("POST", entry.target, webTestToneWav(100), binary).status, entry.status)
            << entry.target;
    }
    EXPECT_EQ(admin.request("POST", "/api/v1/media?name=big.wav", webTestToneWav(15000), binary).status, 413);
    EXPECT_TRUE(leftovers().isEmpty()) << qPrintable(leftovers().join(' '));

    const HttpReply stored =
        admin.request("POST", "/api/v1/media?name=tone.wav", webTestToneWav(1000), binary);
    ASSERT_EQ(stored.status, 201) << stored.body.constData();
    const QString path = stored.json().value("path").toString();
    EXPECT_EQ(QFile(path).size(), webTestToneWav(1000).size());
    EXPECT_EQ(admin.request("POST", "/api/v1/media?name=tone.wav", webTestToneWav(100), binary).status, 409);
    const QJsonArray files = admin.request("GET", "/api/v1/media").json().value("files").toArray();
    ASSERT_EQ(files.size(), 1);
    EXPECT_FALSE(files.at(0).toObject().value("inUse").toBool());

    // A zone names the file in use, however it spells its path.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(media).constData(), QFile::encodeName(data + "/media-link").constData()),
        0);
    for (const QString& spelling : {path, media + "/./tone.wav", media + "//tone.wav",
                                    data + "/media-link/tone.wav", data + "/../data/media/tone.wav"}) {
        ASSERT_EQ(admin.request("PUT", "/api/v1/zones/1", json({{"files", QJsonArray{spelling}}})).status,
                  200)
            << qPrintable(spelling);
        EXPECT_EQ(admin.request("DELETE", "/api/v1/media/tone.wav").status, 409) << qPrintable(spelling);
        const QJsonArray listed = admin.request("GET", "/api/v1/media").json().value("files").toArray();
        EXPECT_TRUE(listed.at(0).toObject().value("inUse").toBool()) << qPrintable(spelling);
    }
    ASSERT_EQ(admin.request("PUT", "/api/v1/zones/1", R"({"files":[]})").status, 200);
    EXPECT_EQ(admin.request("DELETE", "/api/v1/media/tone.wav").status, 200);
    EXPECT_EQ(admin.request("DELETE", "/api/v1/media/tone.wav").status, 404);
    EXPECT_TRUE(leftovers().isEmpty());
}

// Playlist and bell files given through the API are files of the media folder (links followed) and
// streams are http:// or https://; what a zone already has (set on this machine) is kept as it is.
TEST_F(WebApiTest, ZoneFilesStayInTheMediaFolderAndStreamsAreHttp) {
    const QString media = data + "/media";
    ASSERT_TRUE(QDir().mkpath(media + "/sub"));
    ASSERT_TRUE(writeFile(media + "/bell.wav", webTestToneWav(100)));
    ASSERT_TRUE(writeFile(media + "/sub/chime.wav", webTestToneWav(100)));
    ASSERT_TRUE(writeFile(data + "/outside.wav", webTestToneWav(100)));
    ASSERT_TRUE(QFile::link(data + "/users.json", media + "/escape.wav"));
    ASSERT_TRUE(QFile::link(data, media + "/up"));
    ASSERT_TRUE(QFile::link(media + "/bell.wav", media + "/inside.wav"));
    ASSERT_TRUE(writeFile(media + "/notes.txt", "not audio"));
    start();
    const WebHttpClient admin = client(signIn("admin", kAdminPassword));
    const int zonesBefore = admin.request("GET", "/api/v1/zones").jsonArray().size();
    const struct {
        const char* field;
        QString value;
        bool accepted;
    } cases[] = {
        {"files", media + "/bell.wav", true},
        {"files", media + "/sub/chime.wav", true},
        {"files", media + "/inside.wav", true},         // a link that stays inside
        {"files", media + "/../media/bell.wav", true},  // ".." that comes back in
        {"files", "/etc/passwd", false},
        {"files", media + "/../users.json", false},
        {"files", "../users.json", false},
        {"files", "bell.wav", false},                 // relative to whatever the service's folder is
        {"files", media + "/escape.wav", false},      // a link out of the folder
        {"files", media + "/up/outside.wav", false},  // a linked folder out of it
        {"files", media + "/missing.wav", false},
        {"files", " " + media + "/bell.wav", false},  // stored and opened as it is: a relative path
        {"files", media + "/notes.txt", false},
        {"files", "file://" + media + "/bell.wav", false},
        {"files", "file:" + media + "/bell.wav", false},
        {"files", "concat:" + media + "/bell.wav|/etc/passwd", false},
        {"files", "subfile,,start,0,end,0,,:" + media + "/bell.wav", false},
        {"soundPath", media + "/bell.wav", true},
        {"soundPath", data + "/outside.wav", false},
        {"soundPath", media + "/escape.wav", false},
        {"soundPath", "/etc/passwd", false},
        {"soundPath", media + "/bell.wav\n", false},
        {"streamUrl", "https://radio.example/live", true},
        {"streamUrl", "http://192.0.2.7:8000/stream.mp3", true},
        {"streamUrl", "HTTPS://radio.example/live", true},
        {"streamUrl", "file:///var/lib/quorva/users.json", false},
        {"streamUrl", "tcp://127.0.0.1:22", false},
        {"streamUrl", "unix:///run/quorva.sock", false},
        {"streamUrl", "concat:https://radio.example/a|file:///etc/passwd", false},
        {"streamUrl", "subfile,,start,0,end,0,,:https://radio.example/live", false},
        {"streamUrl", "https://", false},
        {"streamUrl", "https://radio.example/live now", false},
        {"streamUrl", "/etc/passwd", false},
    };
    for (const auto& c : cases) {
        const QJsonValue value =
            QLatin1String(c.field) == "files" ? QJsonValue(QJsonArray{c.value}) : c.value;
        QJsonObject zone{{"name", "Probe"}, {"address", "239.1.1.1:5004"}, {"flags", 1}, {c.field, value}};
        const HttpReply reply = admin.request("POST", "/api/v1/zones", json(zone));
        const QString what = QStringLiteral("%1 %2: %3").arg(c.field, c.value, QString::fromUtf8(reply.body));
        if (c.accepted) {
            EXPECT_EQ(reply.status, 201) << qPrintable(what);
            EXPECT_EQ(admin
                          .request("DELETE",
                                   "/api/v1/zones/" + QByteArray::number(reply.json().value("id").toInt()))
                          .status,
                      200);
            continue;
        }
        EXPECT_EQ(reply.status, 422) << qPrintable(what);
        const QJsonArray problems = reply.json().value("problems").toArray();
        EXPECT_EQ(problems.size(), 1) << qPrintable(what);
        const QString reason = problems.isEmpty() ? QString() : problems.at(0).toString();
        EXPECT_TRUE(reason.contains(
            QLatin1String(c.field) == "streamUrl" ? "is not an http:// or https:// URL" : "is not a"))
            << qPrintable(what);
    }
    EXPECT_EQ(admin.request("GET", "/api/v1/zones").jsonArray().size(), zonesBefore);

    // Zone 1 plays /srv/media/programme-1.mp3 and zone 3 rings /srv/media/bell.mp3, set on this machine:
    // an edit keeps them, adds files of the folder, but adds no other file.
    const QString stored = "/srv/media/programme-1.mp3";
    const QJsonArray kept{stored, media + "/bell.wav"};
    HttpReply reply = admin.request("PUT", "/api/v1/zones/1", json({{"files", kept}, {"name", "Kept"}}));
    EXPECT_EQ(reply.status, 200) << reply.body.constData();
    EXPECT_EQ(reply.json().value("files").toString(), stored + "\n" + media + "/bell.wav");
    reply = admin.request("PUT", "/api/v1/zones/1", json({{"files", QJsonArray{stored, "/etc/passwd"}}}));
    EXPECT_EQ(reply.status, 422) << reply.body.constData();
    EXPECT_EQ(admin.request("GET", "/api/v1/zones/1").json().value("files").toString(),
              stored + "\n" + media + "/bell.wav");
    EXPECT_EQ(admin.request("PUT", "/api/v1/zones/3", json({{"soundPath", "/srv/media/bell.mp3"}})).status,
              200);
    EXPECT_EQ(admin.request("PUT", "/api/v1/zones/2", json({{"files", QJsonArray{stored}}})).status, 422)
        << "another zone's file outside the folder";
}

TEST_F(WebApiTest, PagesNeverComeFromOutsideTheirFolder) {
    const QString root = dir.filePath("web");
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(writeFile(root + "/index.html", "<!doctype html><title>ok</title>"));
    ASSERT_TRUE(writeFile(dir.filePath("secret.js"), "TOP-SECRET"));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("secret.js")).constData(),
                        QFile::encodeName(root + "/leak.js").constData()),
              0);
    start({"--web-root", root});
    const WebHttpClient http = client();
    const HttpReply index = http.request("GET", "/");
    ASSERT_EQ(index.status, 200);
    EXPECT_EQ(index.header("content-type"), "text/html; charset=utf-8");
    EXPECT_TRUE(index.header("content-security-policy").contains("script-src 'self'"));
    EXPECT_TRUE(index.header("content-security-policy").contains("frame-ancestors 'none'"));
    EXPECT_FALSE(index.header("content-security-policy").contains("unsafe-inline"));
    EXPECT_EQ(index.header("x-content-type-options"), "nosniff");
    const HttpReply head = http.raw("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), QByteArray::number(index.body.size()));
    EXPECT_TRUE(head.body.isEmpty());
    EXPECT_EQ(http.request("POST", "/index.html", "x").status, 405);

    const char* const escapes[] = {
        "/../secret.js",
        "/%2e%2e/secret.js",
        "/%2E%2E%2Fsecret.js",
        "/%252e%252e/secret.js",
        "/..%5csecret.js",
        "/.%2e/.%2e/etc/passwd",
        "/leak.js",
        "/index.html%00.js",
        "/..;/secret.js",
        "//etc/passwd",
        "/%c0%ae%c0%ae/secret.js",
        "/web/../../etc/passwd",
    };
    for (const char* target : escapes) {
        const HttpReply reply =
            http.raw(QByteArray("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(reply.status == 400 || reply.status == 404) << target << " -> " << reply.status;
        EXPECT_FALSE(reply.body.contains("TOP-SECRET")) << target;
        EXPECT_FALSE(reply.body.contains("root:")) << target;
    }
}

TEST_F(WebApiTest, OversizedHeadersManyConnectionsAndSlowClientsCannotHoldTheServer) {
    start({"--header-timeout-ms", "1000", "--max-per-address", "4", "--websocket-idle-ms", "1000"});
    const WebHttpClient http = client();
    const HttpReply huge =
        http.raw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + QByteArray(20000, 'a') + "\r\n\r\n");
    EXPECT_EQ(huge.status, 431);
    QByteArray many = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 2000; ++i) {
        many += "X-" + QByteArray::number(i) + ": y\r\n";
    }
    EXPECT_EQ(http.raw(many + "\r\n").status, 431);

    // A client that sends half a header and stops is cut off after the header time.
    const int slow = http.connectSocket();
    ASSERT_GE(slow, 0);
    ASSERT_GT(::send(slow, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 33, MSG_NOSIGNAL), 0);
    QElapsedTimer timer;
    timer.start();
    WebHttpClient::readAll(slow, 8000);
    EXPECT_LT(timer.elapsed(), 4000) << "still open after the header time-out";
    ::close(slow);

    // More connections from one address than allowed: the extra one is closed at once.
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(http.connectSocket());
    }
    const int extra = http.connectSocket();
    ASSERT_GE(extra, 0);
    timer.restart();
    EXPECT_TRUE(WebHttpClient::readAll(extra, 900).isEmpty());
    EXPECT_LT(timer.elapsed(), 800) << "the connection over the limit was not closed at once";
    ::close(extra);
    for (const int fd : idle) {
        ::close(fd);
    }
    ASSERT_TRUE(waitUntil([&] { return http.request("GET", "/").status == 200; }, 3000));

    // A WebSocket client that stops answering pings is dropped.
    HttpReply upgrade;
    const int socket = http.openWebSocket(http.origin(), signIn("op", kOperatorPassword), &upgrade);
    ASSERT_GE(socket, 0) << upgrade.status << upgrade.body.constData();
    timer.restart();
    while (!WebHttpClient::readWebSocketMessage(socket, 5000).isEmpty() && timer.elapsed() < 10000) {
    }
    EXPECT_LT(timer.elapsed(), 5000) << "a silent WebSocket was kept";
    ::close(socket);
}

TEST_F(WebApiTest, ClientsThatPipelineAndNeverReadStallNoOtherClient) {
    start();
    const WebHttpClient http = client();
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(kPort) + "\r\n";
    const QByteArray origin = "Origin: " + http.origin() + "\r\n";
    auto expectContinue = [&](const QByteArray& body) {
        return "POST /api/v1/session HTTP/1.1\r\n" + host + origin +
               "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    const QByteArray page = "GET /index.html HTTP/1.1\r\n" + host + "\r\n";
    // Each shape puts the answers' ends at other places of the server's send buffer; every one is
    // repeated until the client's window and the server's buffer are full many times over.
    const struct {
        const char* name;
        QByteArray request;
    } shapes[] = {
        {"100-continue, short body", expectContinue("{")},
        {"100-continue, longer body", expectContinue(R"({"name":"x","password":"y","extra":1234567})")},
        {"100-continue after a page", page + expectContinue("[1]")},
        {"pages only", page},
    };
    std::vector<std::pair<int, QByteArray>> stalled;
    for (const auto& shape : shapes) {
        for (int copy = 0; copy < 2; ++copy) {
            const int socket = http.connectSocket(2048 + copy * 1024);
            ASSERT_GE(socket, 0) << shape.name;
            stalled.emplace_back(socket, shape.request.repeated(2500 / (1 + shape.request.size() / 200)));
        }
    }
    // Sends all of it without ever reading an answer.
    QElapsedTimer timer;
    timer.start();
    bool pending = true;
    while (pending && timer.elapsed() < 5000) {
        pending = false;
        for (auto& [socket, bytes] : stalled) {
            bytes.remove(0, WebHttpClient::sendWithoutWaiting(socket, bytes));
            pending = pending || !bytes.isEmpty();
        }
        QThread::msleep(20);
    }
    for (int round = 0; round < 3; ++round) {
        const HttpReply reply = http.request("GET", "/api/v1/session");
        EXPECT_EQ(reply.status, 200) << "round " << round << ": the other clients held the server";
        QThread::msleep(500);
    }
    for (const auto& entry : stalled) {
        ::close(entry.first);
    }
}

TEST_F(WebApiTest, FailedWebSocketHandshakesLeaveNoPushClientBehind) {
    start();
    const QByteArray op = signIn("op", kOperatorPassword);
    const WebHttpClient http = client(op);
    const QByteArray upgrade = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(kPort) +
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nOrigin: " + http.origin() +
                               "\r\nCookie: " + op + "\r\n";
    // Accepted by the application (origin and session are fine), then failed by the handshake itself.
    const struct {
        const char* name;
        QByteArray rest;
    } failures[] = {
        {"no key", "Sec-WebSocket-Version: 13\r\n\r\n"},
        {"an old version", "Sec-WebSocket-Version: 8\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"},
        {"a key too long", "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZSB0aGF0IGlzIGxvbmc=\r\n\r\n"},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& failure : failures) {
            const HttpReply reply = http.raw(upgrade + failure.rest, 3000);
            EXPECT_NE(reply.status, 101) << failure.name;
            EXPECT_NE(reply.status, 429) << failure.name;
        }
    }
    HttpReply reply;
    const int socket = http.openWebSocket(http.origin(), op, &reply);
    EXPECT_GE(socket, 0) << "after nine failed handshakes: " << reply.status << ' ' << reply.body.constData();
    if (socket >= 0) {
        EXPECT_TRUE(WebHttpClient::readWebSocketMessage(socket, 3000).contains("zones"));
        ::close(socket);
    }
}

TEST_F(WebApiTest, IPv6AddressesOfOneSlash64CountAsOneClient) {
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(kPort) + "\r\n";
    {
        for (const char* address : {"fd00:28::a", "fd00:28::b", "fd00:28::c", "fd00:28::d", "fd00:28::e",
                                    "fd00:29::a"}) {
            ASSERT_EQ(sh(QStringLiteral("ip -n %1 -6 addr add %2/128 dev lo nodad").arg(ns.name(), address)), 0);
        }
        start({"--http", QStringLiteral("[::]:%1").arg(kPort), "--max-per-address", "4"});
        std::vector<int> open;
        for (const char* address : {"fd00:28::a", "fd00:28::b", "fd00:28::c", "fd00:28::d"}) {
            open.push_back(connectFrom(ns.name(), address, kPort));
            ASSERT_GE(open.back(), 0) << address;
        }
        const int fifth = connectFrom(ns.name(), "fd00:28::e", kPort);
        ASSERT_GE(fifth, 0);
        EXPECT_TRUE(closedAtOnce(fifth)) << "a fifth address of the same /64 was let in";
        const int other = connectFrom(ns.name(), "fd00:29::a", kPort);
        ASSERT_GE(other, 0);
        EXPECT_EQ(askOn(other, "GET /api/v1/session HTTP/1.1\r\n" + host), 200) << "another /64 waits";
        for (const int fd : open) {
            ::close(fd);
        }
        ::close(fifth);
        ::close(other);
    }
}

TEST_F(WebApiTest, BehindATrustedProxyEachClientCountsForItself) {
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(kPort) + "\r\n";
    {
        start({"--trusted-proxy", "127.0.0.1", "--max-per-address", "2"});
        const WebHttpClient http = client();
        const struct {
            const char* forwardedFor;
            int status;
        } requests[] = {{"10.0.0.5", 200}, {"10.0.0.5", 200}, {"10.0.0.5", 503}, {"10.0.0.6", 200},
                        {"10.0.0.7", 200}};
        std::vector<int> kept;
        for (const auto& request : requests) {
            kept.push_back(http.connectSocket());
            ASSERT_GE(kept.back(), 0);
            EXPECT_EQ(askOn(kept.back(), "GET /api/v1/session HTTP/1.1\r\n" + host + "X-Forwarded-For: " +
                                             request.forwardedFor + "\r\n"),
                      request.status)
                << request.forwardedFor;
        }
        for (const int fd : kept) {
            ::close(fd);
        }
    }
}

TEST_F(WebApiTest, StrangersCannotTakeTheConnectionsKeptForSignedInPages) {
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(kPort) + "\r\n";
    {
        start({"--max-connections", "8", "--reserved-for-sessions", "2"});
        const QByteArray op = signIn("op", kOperatorPassword);
        const WebHttpClient http = client();
        ASSERT_TRUE(waitUntil([&] { return http.request("GET", "/").status == 200; }, 3000));
        std::vector<int> strangers;
        for (int i = 0; i < 6; ++i) {
            strangers.push_back(http.connectSocket());
            ASSERT_GE(strangers.back(), 0);
        }
        QThread::msleep(200);
        const struct {
            const char* name;
            QByteArray cookie;
            int status;
        } newcomers[] = {
            {"a stranger past the others' share", {}, 503},
            {"a signed-in page", "Cookie: " + op + "\r\n", 200},
            {"a forged session", "Cookie: quorva-session=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n", 503},
        };
        for (const auto& newcomer : newcomers) {
            const int fd = http.connectSocket();
            ASSERT_GE(fd, 0);
            EXPECT_EQ(askOn(fd, "GET /api/v1/session HTTP/1.1\r\n" + host + newcomer.cookie), newcomer.status)
                << newcomer.name;
            ::close(fd);
        }
        // Strangers that hold every connection, the share kept for sessions too, idle: the signed-in
        // page still gets in, in place of the oldest stranger waiting there.
        for (int i = 0; i < 2; ++i) {
            strangers.push_back(http.connectSocket());
        }
        QThread::msleep(200);
        const int page = http.connectSocket();
        ASSERT_GE(page, 0);
        EXPECT_EQ(askOn(page, "GET /api/v1/session HTTP/1.1\r\n" + host + "Cookie: " + op + "\r\n"), 200);
        ::close(page);
        for (const int fd : strangers) {
            ::close(fd);
        }
    }
}

TEST_F(WebApiTest, AForeignHostIsAnswered421AndTheServiceOwnNamesWork) {
    start({"--http-host", "pa.example.org", "--trusted-proxy", "127.0.0.1"});
    const QByteArray admin = signIn("admin", kAdminPassword);
    char machine[256] = {};
    ASSERT_EQ(::gethostname(machine, sizeof machine - 1), 0);
    const QByteArray signInBody = json({{"name", "admin"}, {"password", kAdminPassword}});
    const struct {
        const char* name;
        QByteArray host;
        QByteArray request;  // after the request line and Host
        const char* method;
        const char* target;
        QByteArray body;
        int status;
    } cases[] = {
        {"sign-in from a rebound name with its own Origin", "evil.example:18080",
         "Origin: http://evil.example:18080\r\nContent-Type: application/json\r\n", "POST", "/api/v1/session",
         signInBody, 421},
        {"the zones with the session's cookie", "evil.example:18080", "Cookie: " + admin + "\r\n", "GET",
         "/api/v1/zones", {}, 421},
        {"a page", "evil.example", {}, "GET", "/", {}, 421},
        {"a name that is no name", "evil/x", {}, "GET", "/", {}, 421},
        {"the listening address", "127.0.0.1:18080", "Cookie: " + admin + "\r\n", "GET", "/api/v1/zones", {}, 200},
        {"localhost", "localhost:18080", {}, "GET", "/", {}, 200},
        {"localhost in capitals, with its dot", "LOCALHOST.:18080", {}, "GET", "/", {}, 200},
        {"IPv6 loopback", "[::1]:18080", {}, "GET", "/", {}, 200},
        {"a name given with --http-host", "pa.example.org", {}, "GET", "/", {}, 200},
        {"the machine's name", QByteArray(machine), {}, "GET", "/", {}, 200},
        {"a name the trusted proxy forwards", "evil.example", "X-Forwarded-Host: pa.example.net\r\n", "GET", "/",
         {}, 200},
    };
    for (const auto& entry : cases) {
        const QByteArray length =
            entry.body.isEmpty() ? QByteArray() : "Content-Length: " + QByteArray::number(entry.body.size()) + "\r\n";
        const HttpReply reply = client().raw(QByteArray(entry.method) + ' ' + entry.target + " HTTP/1.1\r\nHost: " +
                                             entry.host + "\r\nConnection: close\r\n" + entry.request + length +
                                             "\r\n" + entry.body);
        EXPECT_EQ(reply.status, entry.status) << entry.name << ": " << reply.body.left(200).constData();
        EXPECT_TRUE(reply.header("set-cookie").isEmpty()) << entry.name;
    }
    // The push channel under a rebound name, Origin and Host alike.
    const QByteArray upgrade =
        "GET /api/v1/events HTTP/1.1\r\nHost: evil.example:18080\r\nOrigin: http://evil.example:18080\r\n"
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nCookie: " +
        admin + "\r\n\r\n";
    EXPECT_EQ(client().raw(upgrade, 3000).status, 421);
    EXPECT_TRUE(log().contains("refused: Host \"evil.example:18080\" is not this server's")) << qPrintable(log());
    EXPECT_TRUE(client().request("GET", "/").header("strict-transport-security").isEmpty()) << "plain HTTP";
}

TEST_F(WebApiTest, AThousandRefusedRequestsAddAFewLogLines) {
    start();
    const QByteArray op = signIn("op", kOperatorPassword);
    const WebHttpClient http = client();
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(kPort) + "\r\nConnection: close\r\n";
    const QByteArray longPath = "/api/v1/zones/" + QByteArray(4000, 'z') + "/start";
    // Failed sign-ins (each a full hash, so only a few), then the waits they bring.
    const QByteArray typedPassword = "MySecretPassword1";
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(http.request("POST", "/api/v1/session", json({{"name", QString::fromLatin1(typedPassword)}, {"password", "x"}})).status,
                  401);
    }
    const qsizetype linesBefore = log().count('\n');
    const struct {
        const char* kind;
        QByteArray request;
        int status;
    } refusals[] = {
        {"another origin", "POST " + longPath + " HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\nCookie: " +
                               op + "\r\nContent-Length: 0\r\n",
         403},
        {"another host", "GET " + longPath + " HTTP/1.1\r\nHost: evil.example\xe2\x80\xae\r\nConnection: close\r\nUser-Agent: red\xe2\x80\xae\r\n", 421},
        {"the admin role", "GET /api/v1/accounts HTTP/1.1\r\n" + host + "Cookie: " + op + "\r\n", 403},
        {"a WebSocket from another origin",
         "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(kPort) +
             "\r\nOrigin: http://evil.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
         403},
        {"sign-in while waiting",
         "POST /api/v1/session HTTP/1.1\r\n" + host + "Origin: " + http.origin() +
             "\r\nContent-Type: application/json\r\nContent-Length: " +
             QByteArray::number(json({{"name", QString::fromLatin1(typedPassword)}, {"password", "x"}}).size()) + "\r\n\r\n" +
             json({{"name", QString::fromLatin1(typedPassword)}, {"password", "x"}}),
         429},
    };
    for (const auto& refusal : refusals) {
        for (int i = 0; i < 200; ++i) {
            const QByteArray bytes = refusal.request.endsWith("}") ? refusal.request : refusal.request + "\r\n";
            const HttpReply reply = http.raw(bytes, 3000);
            if (i == 0) {
                EXPECT_EQ(reply.status, refusal.status) << refusal.kind << ": " << reply.body.left(200).constData();
            }
        }
    }
    const QString flooded = log();
    const qsizetype added = flooded.count('\n') - linesBefore;
    EXPECT_LE(added, 12) << "a thousand refusals wrote " << added << " lines";
    for (const QString& line : flooded.split('\n')) {
        EXPECT_LT(line.size(), 400) << qPrintable(line.left(400));
        EXPECT_FALSE(line.contains(QChar(0x202e))) << "a direction mark reached the log";
    }
    EXPECT_FALSE(flooded.contains(typedPassword)) << "a name typed at sign-in was logged whole";
    EXPECT_TRUE(flooded.contains("sign-in as \"MyS...\" from 127.0.0.1 failed")) << qPrintable(flooded);

    // After 10 s the next refusal first says how many the last line stood for.
    QThread::msleep(10500);
    EXPECT_EQ(http.raw(refusals[2].request + "\r\n").status, 403);
    const QString summarised = log();
    EXPECT_TRUE(summarised.contains("web: 199 more refusals (admin role) from 127.0.0.1 in 10 s"))
        << qPrintable(summarised.right(2000));
    EXPECT_TRUE(summarised.contains("web: 399 more refusals (origin) from 127.0.0.1 in 10 s"));
}

TEST_F(WebApiTest, ThePushChannelNeedsASessionAndTheOriginAndCarriesLiveState) {
    start();
    const QByteArray op = signIn("op", kOperatorPassword);
    const WebHttpClient http = client(op);
    HttpReply reply;
    EXPECT_EQ(http.openWebSocket({}, op, &reply), -1);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(http.openWebSocket("http://evil.example", op, &reply), -1);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(http.openWebSocket(http.origin(), {}, &reply), -1);
    EXPECT_EQ(reply.status, 401);

    const int socket = http.openWebSocket(http.origin(), op, &reply);
    ASSERT_GE(socket, 0) << reply.status;
    const QJsonObject first =
        QJsonDocument::fromJson(WebHttpClient::readWebSocketMessage(socket, 3000)).object();
    EXPECT_EQ(first.value("type").toString(), "zones");
    EXPECT_TRUE(first.value("full").toBool());
    EXPECT_EQ(first.value("zones").toArray().size(), 3);

    ASSERT_EQ(http.request("POST", "/api/v1/zones/2/start").status, 200);
    QElapsedTimer timer;
    timer.start();
    int messages = 0;
    QSet<double> levels;
    while (timer.elapsed() < 2000) {
        const QJsonObject message =
            QJsonDocument::fromJson(WebHttpClient::readWebSocketMessage(socket, 500)).object();
        ++messages;
        for (const QJsonValue& zone : message.value("zones").toArray()) {
            if (zone.toObject().value("id").toInt() == 2 &&
                zone.toObject().value("runState").toObject().value("running").toBool()) {
                levels.insert(zone.toObject().value("levels").toObject().value("peak").toDouble());
            }
        }
    }
    EXPECT_GE(levels.size(), 3) << "the running zone's level did not move";
    EXPECT_LE(messages, 22) << "more than ten updates a second";

    EXPECT_EQ(http.request("DELETE", "/api/v1/session").status, 200);
    bool told = false;
    for (int i = 0; i < 30 && !told; ++i) {
        told = WebHttpClient::readWebSocketMessage(socket, 1000).contains("signedOut");
    }
    EXPECT_TRUE(told);
    ::close(socket);
}

TEST_F(WebApiTest, HttpsSpeaksTls12OrNewerAndMarksTheCookieSecure) {
    QAM_REQUIRE_TOOL("openssl");
    QAM_REQUIRE_TOOL("curl");
    const QString cert = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    ASSERT_EQ(sh(QStringLiteral("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                "-keyout %1 -out %2 2>&1")
                     .arg(key, cert)),
              0);
    start({"--tls-cert", cert, "--tls-key", key}, 18443);
    auto inside = [&](const QString& command) {
        QString output;
        sh(QStringLiteral("ip netns exec %1 %2").arg(ns.name(), command), &output, 20000);
        return output;
    };
    const QString old = inside(
        "openssl s_client -connect 127.0.0.1:18443 -tls1_1 -cipher DEFAULT@SECLEVEL=0 "
        "</dev/null 2>&1");
    EXPECT_TRUE(old.contains("Cipher is (NONE)")) << qPrintable(old);
    EXPECT_FALSE(old.contains("TLSv1.1, Cipher is")) << qPrintable(old);
    const QString tls12 = inside("openssl s_client -connect 127.0.0.1:18443 -tls1_2 </dev/null 2>&1");
    EXPECT_TRUE(tls12.contains("TLSv1.2")) << qPrintable(tls12);
    EXPECT_TRUE(tls12.contains("ECDHE")) << qPrintable(tls12);

    const QString answer = inside(
        QStringLiteral(
            "curl -sk -i -X POST https://127.0.0.1:18443/api/v1/session -H 'Origin: https://127.0.0.1:18443' "
            "-H 'Content-Type: application/json' -d '{\"name\":\"admin\",\"password\":\"%1\"}'")
            .arg(kAdminPassword));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << qPrintable(answer);
    EXPECT_TRUE(answer.contains("Set-Cookie: __Host-quorva-session=")) << qPrintable(answer);
    EXPECT_TRUE(answer.contains("; Secure"));
    EXPECT_TRUE(answer.contains("Strict-Transport-Security: max-age=31536000")) << qPrintable(answer);
    const QString plain = inside("curl -s -m 5 -i http://127.0.0.1:18443/ 2>&1; echo status=$?");
    EXPECT_FALSE(plain.contains("HTTP/1.1")) << qPrintable(plain);
}

}  // namespace
