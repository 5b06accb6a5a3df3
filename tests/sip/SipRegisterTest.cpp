// Registration against a real kamailio registrar with digest authentication, inside a private
// network namespace: success, refusal and retries, refresh, unregistration, registrars that fail.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "SipNetns.h"
#include "SipTestPeers.h"
#include "sip/SipAccount.h"
#include "sip/SipAccountObserver.h"
#include "sip/SipUserAgent.h"

namespace {

class RegistrationLog : public SipAccountObserver {
public:
    void onRegisterSuccess(SipAccount*, const QString&, int, const QString&) override {
        std::lock_guard<std::mutex> lock(mutex);
        successTimes.push_back(RDThread::nowMs());
    }
    void onRegisterFailure(SipAccount*, const QString&, int, const QString&) override { ++failures; }
    void onUnregisterSuccess(SipAccount*, const QString&, int, const QString&) override { ++unregistered; }
    int successes() {
        std::lock_guard<std::mutex> lock(mutex);
        return int(successTimes.size());
    }
    std::mutex mutex;
    std::vector<int64_t> successTimes;
    std::atomic<int> failures{0};
    std::atomic<int> unregistered{0};
};

class SipRegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        QAM_REQUIRE_TOOL("kamailio");
        QAM_REQUIRE_TOOL("kamcmd");
        netns = std::make_unique<SipNetns>();
        ASSERT_TRUE(netns->ok());
        kamailio = std::make_unique<qamtest::SipKamailio>(
            netns->name(), QMap<QString, QString>{{"zone1", "secret"}, {"auth100", "pw100"}});
        QString error;
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
        ASSERT_EQ(userAgent.init(5070, true), 0);
    }
    void TearDown() override {
        userAgent.stop();
        kamailio.reset();
        netns.reset();
    }
    SipAccount* add(const QString& user, const QString& password, int expires = 3600, int port = 5060,
                    const QString& authId = QString()) {
        SipUserAgent::AccountsLock lock(userAgent);
        SipAccount* account = userAgent.addAccount({.host = "127.0.0.1",
                                                    .port = port,
                                                    .user = user,
                                                    .authId = authId,
                                                    .password = password,
                                                    .expires = expires});
        account->setObserver(&log);
        return account;
    }
    int stateOf(SipAccount* account) {
        SipUserAgent::AccountsLock lock(userAgent);
        const bool listed = std::find(userAgent.accounts().begin(), userAgent.accounts().end(), account) !=
                            userAgent.accounts().end();
        return listed ? account->state() : -1;
    }

    std::unique_ptr<SipNetns> netns;
    std::unique_ptr<qamtest::SipKamailio> kamailio;
    RegistrationLog log;
    SipUserAgent userAgent;
};

TEST_F(SipRegisterTest, RegistersWithDigestAuthenticationAndUnregisters) {
    SipAccount* account = add("zone1", "secret");
    EXPECT_EQ(account->authId(), "zone1");  // an empty authentication id becomes the account name
    ASSERT_TRUE(qamtest::waitUntil([&] { return stateOf(account) == SipAccount::Registered; }, 5000));
    EXPECT_EQ(log.successes(), 1);
    EXPECT_EQ(log.failures, 0);
    // The challenge was answered once; a success leaves every retry for the next refresh.
    EXPECT_EQ(kamailio->registerCount("zone1"), 2);
    EXPECT_EQ(account->authRetries(), 0);
    const QString dump = kamailio->locationDump();
    EXPECT_TRUE(dump.contains("AoR: zone1")) << dump.toStdString();
    EXPECT_TRUE(dump.contains(QStringLiteral("sip:zone1@127.0.0.1:%1").arg(userAgent.localPort())))
        << dump.toStdString();

    {
        SipUserAgent::AccountsLock lock(userAgent);
        userAgent.unregisterAll();
        EXPECT_EQ(account->state(), SipAccount::Unregistering);
    }
    // The answer ends the account: the user agent deletes it.
    ASSERT_TRUE(qamtest::waitUntil([&] { return stateOf(account) == -1; }, 5000));
    EXPECT_EQ(log.unregistered, 1);
    EXPECT_FALSE(kamailio->hasBinding("zone1")) << kamailio->locationDump().toStdString();
}

// A hosted account whose authentication user differs from its extension: the digest answers for the
// authentication user; without it the registrar refuses the account.
TEST_F(SipRegisterTest, DigestUsesTheAuthenticationUser) {
    SipAccount* hosted = add("ext100", "pw100", 3600, 5060, "auth100");
    ASSERT_TRUE(qamtest::waitUntil([&] { return stateOf(hosted) == SipAccount::Registered; }, 5000));
    EXPECT_TRUE(kamailio->hasBinding("ext100"));
    {
        SipUserAgent::AccountsLock lock(userAgent);
        userAgent.unregisterAll();
    }
    ASSERT_TRUE(qamtest::waitUntil([&] { return stateOf(hosted) == -1; }, 5000));

    SipAccount* plain = add("ext100", "pw100");
    ASSERT_TRUE(qamtest::waitUntil([&] { return stateOf(plain) == SipAccount::RegisterFailed; }, 5000));
    EXPECT_FALSE(kamailio->hasBinding("ext100"));
}

// Shutdown stops the stack while it holds the account-list lock, with the SIP thread waiting for
// that lock: stop() returns (a hang here is the fault) and the work waiting is dropped.
TEST_F(SipRegisterTest, StopWhileHoldingTheAccountLockReturns) {
    std::atomic<bool> ran{false};
    {
        SipUserAgent::AccountsLock lock(userAgent);
        add("zone1", "secret");
        userAgent.runOnStackThread([&ran] { ran = true; });
        RDThread::msleep(200);  // the SIP thread is now waiting for the lock
        userAgent.stop();
    }
    EXPECT_FALSE(userAgent.isStarted());
    EXPECT_FALSE(ran);
}

TEST_F(SipRegisterTest, RefusedRegistrationEndsInFailureAfterFourRetriesAndStartsOver) {
    struct Case {
        const char* user;
        const char* password;
    } cases[] = {{"zone1", "wrong"}, {"forbidden", "secret"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        log.failures = 0;
        SipAccount* account = add(c.user, c.password);
        ASSERT_TRUE(qamtest::waitUntil([&] { return stateOf(account) == SipAccount::RegisterFailed; }, 5000));
        EXPECT_EQ(account->authRetries(), 4);
        EXPECT_EQ(log.failures, 1);
        EXPECT_EQ(kamailio->registerCount(c.user), 5);  // the first REGISTER and four authenticated retries
        EXPECT_FALSE(kamailio->hasBinding(c.user));
    }
    // The next maintenance (every 10 s) starts over, and fails the same way.
    ASSERT_TRUE(qamtest::waitUntil(
        [&] { return log.failures >= 2 && kamailio->registerCount("zone1") >= 10; }, 15000));
    EXPECT_EQ(kamailio->registerCount("zone1") % 5, 0);
}

// A 30 s registration is renewed before it lapses at the registrar, and not right away: the refresh is
// due no earlier than 10 s after the registration (checked here with half that, so that a late report
// of the first success cannot make an on-time refresh look early).
TEST_F(SipRegisterTest, ThirtySecondExpiryIsRefreshedBeforeItLapses) {
    SipAccount* account = add("zone1", "secret", 30);
    ASSERT_TRUE(qamtest::waitUntil([&] { return log.successes() == 1; }, 5000));
    ASSERT_TRUE(qamtest::waitUntil([&] { return log.successes() == 2; }, 30000))
        << "the registration lapsed before it was refreshed";
    int64_t first, second;
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        first = log.successTimes[0];
        second = log.successTimes[1];
    }
    EXPECT_GE(second - first, 5000);
    EXPECT_EQ(stateOf(account), SipAccount::Registered);
    EXPECT_TRUE(kamailio->hasBinding("zone1"));
}

TEST_F(SipRegisterTest, UnansweringRegistrarKeepsTheAccountRegistering) {
    SipAccount* account = add("silent", "secret");
    ASSERT_TRUE(qamtest::waitUntil([&] { return kamailio->registerCount("silent") >= 1; }, 5000));
    // The stack retransmits the datagram itself; past the next maintenance a new REGISTER (a higher
    // CSeq) goes out and still no failure is reported.
    ASSERT_TRUE(qamtest::waitUntil(
        [&] { return kamailio->log().contains("QAM-REGISTER silent expires=3600 cseq=2"); }, 15000));
    EXPECT_EQ(stateOf(account), SipAccount::Registering);
    EXPECT_EQ(log.failures, 0);
}

TEST_F(SipRegisterTest, ClosedRegistrarPortFailsAndRetries) {
    // Nothing listens on 5999: the datagrams are refused by the kernel.
    SipAccount* account = add("zone1", "secret", 3600, 5999);
    ASSERT_TRUE(qamtest::waitUntil([&] { return log.failures >= 1; }, 40000));
    EXPECT_NE(stateOf(account), SipAccount::Registered);
    // The user agent goes on serving other accounts.
    SipAccount* good = add("zone1", "secret");
    EXPECT_TRUE(qamtest::waitUntil([&] { return stateOf(good) == SipAccount::Registered; }, 5000));
}

}  // namespace

namespace {

// sipp plays a registrar behind which the agent looks NATed: the first 200 reports another source
// address (received/rport), so the agent registers once more with that public Contact.
// The registrar's word on the lifetime: a 423 raises the expiry to its Min-Expires, and the lifetime
// granted in the 200 (shorter than asked) is the one refreshed.
TEST(SipRegistrarExpiry, MinExpiresAndGrantedLifetimeAreFollowed) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("kamailio");
    QAM_REQUIRE_TOOL("kamcmd");
    SipNetns netns;
    ASSERT_TRUE(netns.ok());
    qamtest::SipKamailio kamailio(netns.name(), {{"zone1", "secret"}, {"zone2", "secret"}},
                                  "modparam(\"registrar\",\"min_expires\",30)\n"
                                  "modparam(\"registrar\",\"min_expires_mode\",1)\n"
                                  "modparam(\"registrar\",\"max_expires\",60)");
    QString error;
    ASSERT_TRUE(kamailio.start(&error)) << error.toStdString();
    SipUserAgent userAgent;
    ASSERT_EQ(userAgent.init(5070, true), 0);
    struct Case {
        const char* user;
        int asked;
        int granted;
    } cases[] = {{"zone1", 10, 30}, {"zone2", 3600, 60}};
    std::vector<SipAccount*> accounts;
    {
        SipUserAgent::AccountsLock lock(userAgent);
        for (const Case& c : cases) {
            accounts.push_back(userAgent.addAccount({.host = "127.0.0.1",
                                                     .port = 5060,
                                                     .user = c.user,
                                                     .password = "secret",
                                                     .expires = c.asked}));
        }
    }
    for (size_t i = 0; i < accounts.size(); ++i) {
        SCOPED_TRACE(cases[i].user);
        ASSERT_TRUE(qamtest::waitUntil(
            [&] {
                SipUserAgent::AccountsLock lock(userAgent);
                return accounts[i]->state() == SipAccount::Registered;
            },
            5000))
            << kamailio.log().right(2000).toStdString();
        {
            SipUserAgent::AccountsLock lock(userAgent);
            EXPECT_EQ(accounts[i]->grantedExpires(), cases[i].granted);
        }
    }
    EXPECT_TRUE(kamailio.log().contains("QAM-REGISTER zone1 expires=30")) << "asked again with Min-Expires";
    userAgent.stop();
}

// A registrar whose nonces expire challenges every refresh again: each challenge is answered and the
// account stays registered (the retry budget starts afresh after each success).
TEST(SipRegistrarNonce, ReChallengedRefreshesStayRegistered) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("kamailio");
    QAM_REQUIRE_TOOL("kamcmd");
    SipNetns netns;
    ASSERT_TRUE(netns.ok());
    qamtest::SipKamailio kamailio(netns.name(), {{"zone1", "secret"}},
                                  "modparam(\"auth\",\"nonce_expire\",2)");
    QString error;
    ASSERT_TRUE(kamailio.start(&error)) << error.toStdString();
    SipUserAgent userAgent;
    ASSERT_EQ(userAgent.init(5070, true), 0);
    SipAccount* account = nullptr;
    {
        SipUserAgent::AccountsLock lock(userAgent);
        account = userAgent.addAccount(
            {.host = "127.0.0.1", .port = 5060, .user = "zone1", .password = "secret", .expires = 30});
    }
    // Each registration takes two REGISTERs (challenged, answered); two refreshes make six.
    ASSERT_TRUE(qamtest::waitUntil([&] { return kamailio.registerCount("zone1") >= 6; }, 50000))
        << kamailio.log().right(2000).toStdString();
    ASSERT_TRUE(qamtest::waitUntil(
        [&] {
            SipUserAgent::AccountsLock lock(userAgent);
            return account->state() == SipAccount::Registered;
        },
        5000));
    {
        SipUserAgent::AccountsLock lock(userAgent);
        EXPECT_EQ(account->authRetries(), 0);
    }
    EXPECT_TRUE(kamailio.hasBinding("zone1"));
    userAgent.stop();
}

TEST(SipMasquerade, PublicAddressFromTheRegistrarIsRegisteredOnceBeforeSuccess) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("sipp");
    SipNetns netns;
    ASSERT_TRUE(netns.ok());
    QTemporaryDir dir;
    const QString reply =
        "<recv request=\"REGISTER\"%1><action>"
        "<ereg regexp=\"branch=([^;\\r\\n]+)\" search_in=\"hdr\" header=\"Via:\" assign_to=\"all,branch\"/>"
        "</action></recv>\n"
        "<send><![CDATA[\nSIP/2.0 200 OK\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=[$branch];received=192.0.2.50;rport=40000\n"
        "[last_From:]\n[last_To:];tag=reg\n[last_Call-ID:]\n[last_CSeq:]\n[last_Contact:]\nContent-Length: "
        "0\n\n]]></send>\n";
    const QString steps =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"nat registrar\">\n" +
        QString(reply).arg(QString()) + QString(reply).arg(" timeout=\"5000\"") +
        // A third REGISTER within 2 s would be unexpected and fail the scenario.
        "<pause milliseconds=\"2000\"/>\n</scenario>\n";
    const QString scenario = dir.path() + "/nat.xml";
    ASSERT_TRUE(qamtest::writeFile(scenario, steps.toUtf8()));
    qamtest::ChildProcess sipp;
    ASSERT_TRUE(sipp.start(qamtest::findTool("sipp"),
                           {"-sf", scenario, "-i", "127.0.0.1", "-p", "5062", "-m", "1", "-nostdin",
                            "-trace_msg", "-message_file", dir.path() + "/nat.msg"},
                           netns.name()));
    qamtest::waitUntil([] { return false; }, 500);  // sipp binds its port
    RegistrationLog log;
    SipUserAgent userAgent;
    ASSERT_EQ(userAgent.init(5070, true), 0);
    ASSERT_EQ(userAgent.localPort(), 5070);
    SipAccount* account = nullptr;
    {
        SipUserAgent::AccountsLock lock(userAgent);
        account = userAgent.addAccount(
            {.host = "127.0.0.1", .port = 5062, .user = "zone1", .password = "pw", .expires = 3600});
        account->setObserver(&log);
    }
    EXPECT_EQ(sipp.waitForExit(15000), 0) << sipp.errors().right(1500).toStdString();
    {
        SipUserAgent::AccountsLock lock(userAgent);
        EXPECT_EQ(account->state(), SipAccount::Registered);
    }
    EXPECT_EQ(log.successes(), 1);
    EXPECT_EQ(userAgent.masqueradeHost(), "192.0.2.50");
    EXPECT_EQ(userAgent.masqueradePort(), 40000);
    QFile trace(dir.path() + "/nat.msg");
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString messages = QString::fromUtf8(trace.readAll());
    EXPECT_EQ(messages.count(QRegularExpression("^REGISTER ", QRegularExpression::MultilineOption)), 2);
    EXPECT_TRUE(messages.contains(QRegularExpression("Contact: <?sip:zone1@127\\.0\\.0\\.1:5070")));
    EXPECT_TRUE(messages.contains(QRegularExpression("Contact: <?sip:zone1@192\\.0\\.2\\.50:40000")));
    userAgent.stop();
}

}  // namespace

namespace {

// A registrar played by the test on a UDP socket: every REGISTER gets a 200 granting an hour, and
// every datagram is kept with its source port.
class DatagramRegistrar {
public:
    struct Datagram {
        QByteArray bytes;
        int sourcePort = 0;
    };
    explicit DatagramRegistrar(int port) {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~DatagramRegistrar() {
        if (m_socket >= 0) {
            ::close(m_socket);
        }
    }
    bool ok() const { return m_ok; }
    // Receives (and answers) datagrams until done() holds or timeoutMs passes; false on time-out.
    bool serveUntil(const std::function<bool()>& done, int timeoutMs) {
        const int64_t deadline = RDThread::steadyMs() + timeoutMs;
        while (!done()) {
            const int64_t left = deadline - RDThread::steadyMs();
            if (left <= 0) {
                return false;
            }
            pollfd entry{m_socket, POLLIN, 0};
            if (::poll(&entry, 1, int(left)) <= 0) {
                continue;
            }
            char buffer[4096];
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t size =
                ::recvfrom(m_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (size < 0) {
                continue;
            }
            const QByteArray bytes(buffer, int(size));
            received.push_back({bytes, ntohs(from.sin_port)});
            if (bytes.startsWith("REGISTER ")) {
                const QByteArray reply = okFor(bytes);
                ::sendto(m_socket, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr*>(&from),
                         length);
            }
        }
        return true;
    }
    int count(const std::function<bool(const Datagram&)>& which) const {
        return int(std::count_if(received.begin(), received.end(), which));
    }

    std::vector<Datagram> received;

private:
    static QByteArray okFor(const QByteArray& request) {
        QByteArray reply = "SIP/2.0 200 OK\r\n";
        for (const QByteArray& line : request.split('\n')) {
            const QByteArray header = line.trimmed();
            for (const char* name : {"Via:", "From:", "Call-ID:", "CSeq:", "Contact:"}) {
                if (header.startsWith(name)) {
                    reply += header + "\r\n";
                }
            }
            if (header.startsWith("To:")) {
                reply += header + (header.contains(";tag=") ? "" : ";tag=registrar") + "\r\n";
            }
        }
        return reply + "Expires: 3600\r\nContent-Length: 0\r\n\r\n";
    }

    int m_socket = -1;
    bool m_ok = false;
};

bool isKeepAlive(const DatagramRegistrar::Datagram& datagram) {
    return !datagram.bytes.isEmpty() &&
           std::all_of(datagram.bytes.begin(), datagram.bytes.end(), [](char c) { return c == '\r' || c == '\n'; });
}

// Between refreshes (an hour apart here) the agent keeps the NAT binding towards its registrar open:
// CRLF keep-alives arrive at the registrar's socket from the agent's SIP port, with no REGISTER
// between them.
TEST(SipKeepAlive, CrlfKeepAlivesReachTheRegistrarBetweenRefreshes) {
    QAM_REQUIRE_ROOT();
    SipNetns netns;
    ASSERT_TRUE(netns.ok());
    DatagramRegistrar registrar(5062);
    ASSERT_TRUE(registrar.ok());
    SipUserAgent userAgent;
    userAgent.setKeepAliveInterval(300);
    ASSERT_EQ(userAgent.init(5070, true), 0);
    SipAccount* account = nullptr;
    {
        SipUserAgent::AccountsLock lock(userAgent);
        account = userAgent.addAccount(
            {.host = "127.0.0.1", .port = 5062, .user = "zone1", .password = "pw", .expires = 3600});
    }
    ASSERT_TRUE(registrar.serveUntil([&] { return registrar.count(isKeepAlive) >= 3; }, 15000))
        << registrar.received.size() << " datagrams, none or too few keep-alives";
    {
        SipUserAgent::AccountsLock lock(userAgent);
        EXPECT_EQ(account->state(), SipAccount::Registered);
    }
    EXPECT_EQ(registrar.count([](const auto& d) { return d.bytes.startsWith("REGISTER "); }), 1);
    for (const DatagramRegistrar::Datagram& datagram : registrar.received) {
        EXPECT_EQ(datagram.sourcePort, 5070) << "the binding kept open is the SIP port's";
        if (isKeepAlive(datagram)) {
            EXPECT_EQ(datagram.bytes, QByteArray("\r\n\r\n"));
        }
    }
    userAgent.stop();
}

}  // namespace

// A task handed to the SIP thread just before a stop is disposed of by the stop, whether the thread
// got to it or not: one left in the stack's queue would be lost with everything it holds (the
// sanitizer build saw that as a leak). Right after a start the thread has often not begun to wait.
TEST(SipStackLifetime, StopDisposesOfTasksStillQueued) {
    QAM_REQUIRE_ROOT();
    SipNetns netns;
    ASSERT_TRUE(netns.ok());
    SipUserAgent userAgent;
    const auto held = std::make_shared<int>(0);
    for (int cycle = 0; cycle < 30; ++cycle) {
        ASSERT_EQ(userAgent.init(5070, true), 0);
        userAgent.runOnStackThread([held] {});
        userAgent.stop();
        ASSERT_EQ(held.use_count(), 1) << "cycle " << cycle << ": a queued task outlived the stop";
    }
}
