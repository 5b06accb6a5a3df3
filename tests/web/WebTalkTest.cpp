// Talking to a zone over "/api/v1/talk" of "quorvactl serve --http", with a WebSocket client that
// sends exactly the bytes it means: 16-bit PCM frames of a 1 kHz tone go above a zone's 400 Hz
// programme on its multicast, a second talker is refused, stop and a closed socket give the programme
// back; hostile starts and frames are refused without harm, oversized messages and floods close the
// socket. Everything lives in a network namespace of the test's own.

#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cmath>
#include <csignal>
#include <functional>
#include <thread>

#include "LiveTalker.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "WebHttpClient.h"
#include "media/TalkFrame.h"
#include "web/auth/WebUserStore.h"

using namespace qamtest;

namespace {

constexpr quint16 kPort = 18490;
const char* const kAdminPassword = "admin password 1";
const char* const kOperatorPassword = "operator password 1";
const QString kGroup = "239.255.49.1";
constexpr int kGroupPort = 16490;
constexpr int kRate = 48000;

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray startMessage(int zone, bool takeOver = false, const QJsonValue& chime = false) {
    return json({{"type", "start"},
                 {"codec", "pcm"},
                 {"sampleRate", kRate},
                 {"channels", 1},
                 {"zones", QJsonArray{zone}},
                 {"chime", chime},
                 {"takeOver", takeOver}});
}

// One frame of 20 ms of a 1 kHz tone at half scale (a whole number of periods: every frame is alike).
QByteArray toneFrame(uint32_t sequence, TalkFrame::Codec codec = TalkFrame::Codec::Pcm) {
    std::vector<int16_t> pcm(kRate / 50);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / kRate));
    }
    const std::vector<uint8_t> frame =
        TalkFrame::build(codec, sequence, sequence * 20, reinterpret_cast<const uint8_t*>(pcm.data()),
                         static_cast<int>(pcm.size() * 2));
    return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
}

// Sends frames every 20 ms on its own thread until stopped, as a page's microphone does.
class FrameSender {
public:
    explicit FrameSender(int socket, TalkFrame::Codec codec = TalkFrame::Codec::Pcm)
        : m_thread([this, socket, codec] {
              int64_t next = LiveAudioInput::clockUs();
              for (uint32_t sequence = 7; !m_stop.load(); ++sequence) {
                  WebHttpClient::sendWebSocketMessage(socket, toneFrame(sequence, codec), true);
                  next += 20000;
                  std::this_thread::sleep_for(std::chrono::microseconds(next - LiveAudioInput::clockUs()));
              }
          }) {}
    ~FrameSender() { stop(); }
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// What came before a reply: level messages, and whether one of them was loud.
struct Levels {
    int count = 0;
    bool loud = false;
};

// The next message that is not a level; *levels counts the levels before it.
QJsonObject nextReply(int socket, int timeoutMs, Levels* levels = nullptr) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QByteArray text = WebHttpClient::readWebSocketMessage(socket, timeoutMs);
        if (text.isEmpty() || text.startsWith("close:")) {
            return {{"closed", true}};
        }
        const QJsonObject message = QJsonDocument::fromJson(text).object();
        if (message.value("type") != "level") {
            return message;
        }
        if (levels) {
            ++levels->count;
            levels->loud = levels->loud || message.value("peak").toDouble() > 0.3;
        }
    }
    return {};
}

// True when the socket was closed by the server within timeoutMs.
bool closedByServer(int socket, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QByteArray text = WebHttpClient::readWebSocketMessage(socket, timeoutMs);
        if (text.isEmpty() || text.startsWith("close:")) {
            return true;
        }
    }
    return false;
}

class WebTalkTest : public ::testing::Test {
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
        ASSERT_TRUE(receiver.start(kGroupPort, kGroup, "lo", ns.name())) << qPrintable(receiver.error());
        const QString programme = dir.filePath("programme.wav");
        ASSERT_TRUE(writeToneWav(programme, {400, 30.0, 8000, 1, 0.5}));
        ChildProcess add;
        add.setEnvironment(environment);
        ASSERT_TRUE(add.start(binDir() + "/quorvactl",
                              {"zone", "add", "--name", "Hall", "--address",
                               QStringLiteral("%1:%2").arg(kGroup).arg(kGroupPort), "--codec", "pcmu",
                               "--source", "playlist", "--file", programme},
                              ns.name()));
        ASSERT_EQ(add.waitForExit(30000), 0) << qPrintable(add.output() + add.errors());
        zone = add.output().mid(QStringLiteral("added zone ").size()).trimmed().toInt();
        ASSERT_GT(zone, 0);
        server.setEnvironment(environment);
        ASSERT_TRUE(server.start(binDir() + "/quorvactl",
                                 {"serve", "--http", QStringLiteral("127.0.0.1:%1").arg(kPort)}, ns.name()));
        ASSERT_TRUE(server.waitForLine("serving ", 15000)) << qPrintable(server.output() + server.errors());
    }

    void TearDown() override {
        if (server.isRunning()) {
            server.sendSignal(SIGTERM);
            EXPECT_EQ(server.waitForExit(10000), 0) << qPrintable(server.output() + server.errors());
        }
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

    int openTalk(const QByteArray& cookie) {
        HttpReply upgrade;
        const int socket = client().openWebSocket(client().origin(), cookie, &upgrade, "/api/v1/talk");
        EXPECT_GE(socket, 0) << upgrade.status << upgrade.body.constData();
        return socket;
    }

    // The programme's or the talk's tone on the zone's group lately.
    bool groupCarries(double frequency, int timeoutMs) {
        return waitForRecentTone(receiver, 0, frequency, timeoutMs, 0.6);
    }

    // The service's log has the text (it writes its own files in the data folder).
    bool waitForLog(const QString& text, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        do {
            QDir logs(dir.filePath("data/log"));
            for (const QString& name : logs.entryList({"*.log"}, QDir::Files)) {
                QFile file(logs.filePath(name));
                if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text)) {
                    return true;
                }
            }
            QThread::msleep(100);
        } while (timer.elapsed() < timeoutMs);
        return false;
    }

    LoopbackNamespace ns;
    QTemporaryDir dir;
    QProcessEnvironment environment;
    RtpTestReceiver receiver;
    ChildProcess server;
    int zone = 0;
};

TEST_F(WebTalkTest, ATalkGoesAboveTheProgrammeUntilStoppedOrClosed) {
    const QByteArray op = signIn("op", kOperatorPassword);
    const QByteArray admin = signIn("admin", kAdminPassword);
    ASSERT_EQ(client(op).request("POST", QStringLiteral("/api/v1/zones/%1/start").arg(zone).toUtf8()).status,
              200);
    ASSERT_TRUE(groupCarries(400, 5000)) << "the programme never played";

    const int talk = openTalk(op);
    ASSERT_GE(talk, 0);
    ASSERT_TRUE(WebHttpClient::sendWebSocketMessage(talk, startMessage(zone)));
    const QJsonObject accepted = nextReply(talk, 5000);
    ASSERT_EQ(accepted.value("type"), "accepted") << json(accepted).constData();
    EXPECT_EQ(accepted.value("zones").toArray(), QJsonArray{zone});
    EXPECT_EQ(accepted.value("codec"), "pcm");
    QElapsedTimer talking;
    talking.start();
    auto sender = std::make_unique<FrameSender>(talk);
    EXPECT_TRUE(groupCarries(1000, 3000)) << "the talk is not on the group";

    // Others on the same zone: refused; an admin is told it may take over, an operator may not.
    struct Rival {
        const char* who;
        QByteArray cookie;
        bool takeOver;
        const char* reason;
        bool canTakeOver;
    };
    const Rival rivals[] = {
        {"admin", admin, false, "busy", true},
        {"another operator's page", op, false, "busy", false},
        {"an operator taking over", op, true, "forbidden", false},
    };
    for (const Rival& rival : rivals) {
        const int socket = openTalk(rival.cookie);
        ASSERT_GE(socket, 0);
        WebHttpClient::sendWebSocketMessage(socket, startMessage(zone, rival.takeOver));
        const QJsonObject refused = nextReply(socket, 5000);
        EXPECT_EQ(refused.value("type"), "refused") << rival.who << json(refused).constData();
        EXPECT_EQ(refused.value("reason"), rival.reason) << rival.who;
        EXPECT_EQ(refused.value("canTakeOver").toBool(), rival.canTakeOver) << rival.who;
        EXPECT_FALSE(refused.value("message").toString().isEmpty()) << rival.who;
        ::close(socket);
    }
    EXPECT_TRUE(groupCarries(1000, 1000)) << "a refused talker disturbed the talk";

    WebHttpClient::sendWebSocketMessage(talk, json({{"type", "stop"}}));
    Levels levels;
    const QJsonObject ended = nextReply(talk, 3000, &levels);
    const qint64 talkedMs = talking.elapsed();
    sender->stop();
    EXPECT_EQ(ended.value("type"), "ended") << json(ended).constData();
    EXPECT_EQ(ended.value("reason"), "stopped");
    EXPECT_TRUE(levels.loud) << "no level of the 1 kHz tone at half scale";
    // At most 10 levels a second, and they keep coming while the talk runs.
    EXPECT_LE(levels.count, talkedMs / 100 + 2) << "in " << talkedMs << " ms";
    EXPECT_GE(levels.count, talkedMs / 300) << "in " << talkedMs << " ms";
    EXPECT_TRUE(groupCarries(400, 3000)) << "the programme did not come back after stop";

    // The same socket talks again; closing it mid-talk gives the programme back within 3 s.
    ASSERT_TRUE(WebHttpClient::sendWebSocketMessage(talk, startMessage(zone)));
    ASSERT_EQ(nextReply(talk, 5000).value("type"), "accepted");
    sender = std::make_unique<FrameSender>(talk);
    EXPECT_TRUE(groupCarries(1000, 3000)) << "the second talk is not on the group";
    sender->stop();
    ::close(talk);
    QElapsedTimer sinceClose;
    sinceClose.start();
    EXPECT_TRUE(groupCarries(400, 3000)) << "the programme did not come back after the socket closed";
    EXPECT_LT(sinceClose.elapsed(), 3000);
    const QString closedLine = QStringLiteral("of \"op\" from 127.0.0.1 on zones %1: closed").arg(zone);
    EXPECT_TRUE(waitForLog(closedLine, 2000)) << "the talk's end is not logged with who, where and why";
}

TEST_F(WebTalkTest, HostileStartsAndFramesAreRefusedAndFloodsClosed) {
    const QByteArray op = signIn("op", kOperatorPassword);
    const int socket = openTalk(op);
    ASSERT_GE(socket, 0);

    // Refused starts; a frame outside a talk is dropped unanswered; the socket stays usable.
    struct Case {
        const char* what;
        QByteArray message;
        bool binary;
        const char* reason;  // null: no answer at all
    };
    QJsonObject opusAt16k = QJsonDocument::fromJson(startMessage(zone)).object();
    opusAt16k.insert("codec", "opus");
    opusAt16k.insert("sampleRate", 16000);
    // (Starts that reach the zones are 200 ms apart at least: an unanswered case waits 300 ms.)
    const Case cases[] = {
        {"not JSON", "start please", false, "bad-request"},
        {"a member unknown", json({{"type", "start"}, {"evil", 1}}), false, "bad-request"},
        {"Opus at 16 kHz", json(opusAt16k), false, "bad-request"},
        {"a chime from another folder", startMessage(zone, false, "../sounds/Chime.mp3"), false,
         "bad-request"},
        {"an operator's take-over", startMessage(zone, true), false, "forbidden"},
        {"a chime that is no bell sound", startMessage(zone, false, "no such bell.wav"), false,
         "bad-request"},
        {"a frame before start", toneFrame(1), true, nullptr},
        {"a zone that does not exist", startMessage(zone + 1000), false, "unknown-zone"},
        {"stop without a talk", json({{"type", "stop"}}), false, nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WebHttpClient::sendWebSocketMessage(socket, c.message, c.binary)) << c.what;
        if (c.reason == nullptr) {
            EXPECT_TRUE(WebHttpClient::readWebSocketMessage(socket, 300).isEmpty())
                << c.what << " was answered";
            continue;
        }
        const QJsonObject reply = nextReply(socket, 3000);
        EXPECT_EQ(reply.value("type"), "refused") << c.what << json(reply).constData();
        EXPECT_EQ(reply.value("reason"), c.reason) << c.what << json(reply).constData();
    }
    EXPECT_EQ(receiver.count(), 0) << "a refused start reached the zone";

    // Two starts at once: the second does not reach the zones (nor their log).
    WebHttpClient::sendWebSocketMessage(socket, startMessage(zone + 1000));
    WebHttpClient::sendWebSocketMessage(socket, startMessage(zone + 1000));
    // (The second's refusal may come first: it is answered without waiting for the zones.)
    QStringList reasons{nextReply(socket, 3000).value("reason").toString(),
                        nextReply(socket, 3000).value("reason").toString()};
    reasons.sort();
    EXPECT_EQ(reasons, QStringList({"unavailable", "unknown-zone"}));
    QThread::msleep(250);

    // A talk whose frames all carry another codec than it said: nothing is taken, it ends as quiet.
    // (The zone's own chime is asked for; it has none.)
    ASSERT_TRUE(WebHttpClient::sendWebSocketMessage(socket, startMessage(zone, false, true)));
    const QJsonObject accepted = nextReply(socket, 5000);
    ASSERT_EQ(accepted.value("type"), "accepted") << json(accepted).constData();
    EXPECT_EQ(accepted.value("chimeMs").toInt(-1), 0);
    // The zone was at rest: it starts for the talk alone, and says so.
    EXPECT_TRUE(server.waitForLine(QStringLiteral("zone %1 started (talk)").arg(zone), 3000))
        << qPrintable(server.output());
    {
        FrameSender wrongCodec(socket, TalkFrame::Codec::Opus);
        const QJsonObject ended = nextReply(socket, 5000);
        EXPECT_EQ(ended.value("type"), "ended") << json(ended).constData();
        EXPECT_EQ(ended.value("reason"), "quiet") << json(ended).constData();
    }
    ::close(socket);

    // Messages the socket's bounds do not allow close it.
    struct Bound {
        const char* what;
        QByteArray message;
        bool binary;
        int count;
    };
    const Bound bounds[] = {
        {"an oversized frame", QByteArray(TalkFrame::kMaxMessageBytes + 4096, '\x01'), true, 1},
        {"an oversized text", QByteArray(8192, ' '), false, 1},
        {"a flood of frames", toneFrame(1), true, 400},
    };
    for (const Bound& bound : bounds) {
        const int victim = openTalk(op);
        ASSERT_GE(victim, 0);
        for (int i = 0; i < bound.count; ++i) {
            if (!WebHttpClient::sendWebSocketMessage(victim, bound.message, bound.binary)) {
                break;  // closed already
            }
        }
        EXPECT_TRUE(closedByServer(victim, 3000)) << bound.what << " was taken";
        ::close(victim);
    }
    // The service is unharmed: a fresh socket talks, after one of the program's bell sounds (MP3).
    const int fresh = openTalk(op);
    ASSERT_GE(fresh, 0);
    WebHttpClient::sendWebSocketMessage(fresh, startMessage(zone, false, "Ding Dong.mp3"));
    const QJsonObject chimed = nextReply(fresh, 5000);
    EXPECT_EQ(chimed.value("type"), "accepted") << json(chimed).constData();
    EXPECT_GT(chimed.value("chimeMs").toInt(), 300) << json(chimed).constData();
    ::close(fresh);
}

// A socket's close by the server within timeoutMs: its code (0 when it was not closed) and reason.
struct Close {
    int code = 0;
    QByteArray reason;
};

Close closeOf(int socket, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        int code = 0;
        const QByteArray text = WebHttpClient::readWebSocketMessage(socket, timeoutMs, &code);
        if (text.startsWith("close:")) {
            return {code, text.mid(6)};
        }
        if (text.isEmpty()) {
            return {};
        }
    }
    return {};
}

// Whatever ends or narrows a session closes its open sockets and refuses what they ask next.
TEST_F(WebTalkTest, SocketsCloseWhenTheirSessionEndsOrTheirRoleIsLowered) {
    const WebHttpClient admin = client(signIn("admin", kAdminPassword));
    struct Case {
        const char* what;
        std::function<HttpReply(const QByteArray& victimCookie, const QString& victim)> change;
    };
    const Case cases[] = {
        {"signing out", [&](const QByteArray& cookie,
                            const QString&) { return client(cookie).request("DELETE", "/api/v1/session"); }},
        {"deleting the account",
         [&](const QByteArray&, const QString& victim) {
             return admin.request("DELETE", ("/api/v1/accounts/" + victim).toUtf8());
         }},
        {"a new password",
         [&](const QByteArray&, const QString& victim) {
             return admin.request("PUT", ("/api/v1/accounts/" + victim).toUtf8(),
                                  json({{"password", "another password 2"}}));
         }},
        {"a lower role",
         [&](const QByteArray&, const QString& victim) {
             return admin.request("PUT", ("/api/v1/accounts/" + victim).toUtf8(),
                                  json({{"role", "operator"}}));
         }},
    };
    int number = 0;
    for (const Case& c : cases) {
        const QString victim = QStringLiteral("victim%1").arg(++number);
        ASSERT_EQ(admin
                      .request("POST", "/api/v1/accounts",
                               json({{"name", victim}, {"role", "admin"}, {"password", "victim password 1"}}))
                      .status,
                  201);
        const QByteArray cookie = signIn(victim, "victim password 1");
        HttpReply upgrade;
        const int push = client().openWebSocket(client().origin(), cookie, &upgrade);
        ASSERT_GE(push, 0) << c.what << ' ' << upgrade.status;
        const int idleTalk = openTalk(cookie);
        const int startingTalk = openTalk(cookie);
        ASSERT_GE(idleTalk, 0);
        ASSERT_GE(startingTalk, 0);

        ASSERT_EQ(c.change(cookie, victim).status, 200) << c.what;
        // At once: a take-over (allowed to admins only) is not put on the zone.
        ASSERT_TRUE(WebHttpClient::sendWebSocketMessage(startingTalk, startMessage(zone, true)));
        const Close refused = closeOf(startingTalk, 3000);
        EXPECT_EQ(refused.code, 1008) << c.what << ": a start after the change was taken";
        // Within about a second, without a message from the page.
        for (const int socket : {push, idleTalk}) {
            const Close closed = closeOf(socket, 3000);
            EXPECT_EQ(closed.code, 1008) << c.what << (socket == push ? ": push" : ": talk");
            EXPECT_FALSE(closed.reason.isEmpty()) << c.what;
        }
        for (const int socket : {push, idleTalk, startingTalk}) {
            ::close(socket);
        }
    }
    EXPECT_EQ(receiver.count(), 0) << "a refused talk reached the zone";
}

}  // namespace
