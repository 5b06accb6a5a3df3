// Accounts, sessions and sign-in throttling of the web interface, on real files in a temporary folder.

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "web/auth/WebPassword.h"
#include "web/auth/WebSessions.h"
#include "web/auth/WebSignInThrottle.h"
#include "web/auth/WebUserStore.h"

using namespace qamtest;

namespace {

class WebUserStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.filePath("users.json"); }
    QTemporaryDir dir;
};

TEST_F(WebUserStoreTest, StoresArgon2idHashesInAPrivateFileAndVerifiesThem) {
    WebUserStore store(path());
    QString error;
    ASSERT_TRUE(store.add("alice", WebRole::Admin, "correct horse", &error)) << qPrintable(error);
    ASSERT_TRUE(store.add("bob", WebRole::Operator, "battery staple", &error)) << qPrintable(error);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const QString text = readText(path());
    EXPECT_FALSE(text.contains("correct horse"));
    EXPECT_TRUE(text.contains("$argon2id$"));
    EXPECT_FALSE(QFile::exists(path() + ".new"));  // written through a temporary file, renamed

    EXPECT_TRUE(store.verify("alice", "correct horse").has_value());
    EXPECT_FALSE(store.verify("alice", "Correct horse").has_value());
    EXPECT_FALSE(store.verify("carol", "correct horse").has_value());
    const std::optional<WebAccount> bob = store.verify("bob", "battery staple");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->role, WebRole::Operator);

    // Another process (here: another object) sees the same accounts, and later changes too.
    WebUserStore other(path());
    EXPECT_EQ(other.accounts().size(), 2);
    ASSERT_TRUE(store.setPassword("bob", "new battery", &error));
    EXPECT_TRUE(other.verify("bob", "new battery").has_value());
    EXPECT_FALSE(other.verify("bob", "battery staple").has_value());
}

TEST_F(WebUserStoreTest, RefusesBadNamesPasswordsDuplicatesAndLosingTheLastAdmin) {
    WebUserStore store(path());
    QString error;
    ASSERT_TRUE(store.add("alice", WebRole::Admin, "long enough", &error));
    const struct {
        const char* name;
        const char* password;
    } refused[] = {
        {"", "long enough"},      {".hidden", "long enough"}, {"a b", "long enough"},
        {"a/b", "long enough"},   {"ALICE", "long enough"},   {"carol", "short"},
        {"carol", "tab\there!!"},
    };
    for (const auto& entry : refused) {
        EXPECT_FALSE(store.add(entry.name, WebRole::Operator, entry.password, &error)) << entry.name;
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(store.accounts().size(), 1);

    EXPECT_FALSE(store.setRole("alice", WebRole::Operator, &error));
    EXPECT_TRUE(error.contains("last admin")) << qPrintable(error);
    EXPECT_FALSE(store.remove("alice", false, &error));
    ASSERT_TRUE(store.add("root2", WebRole::Admin, "long enough", &error));
    EXPECT_TRUE(store.setRole("alice", WebRole::Operator, &error)) << qPrintable(error);
    EXPECT_FALSE(store.remove("root2", false, &error));
    EXPECT_TRUE(store.remove("root2", true, &error));  // the command line's way
    EXPECT_FALSE(store.hasAdmin());
}

TEST_F(WebUserStoreTest, ADamagedFileLetsNobodyInAndIsNotOverwritten) {
    const QByteArray hash = WebPassword::hash("long enough");
    const QList<QByteArray> damaged = {
        "not json",
        R"({"version": 2, "accounts": []})",
        R"({"version": 1, "accounts": [{"name": "a", "role": "admin", "password": "plain"}]})",
        R"({"version": 1, "accounts": [{"name": "a", "role": "boss", "password": ")" + hash + R"("}]})",
        R"({"version": 1, "accounts": [{"name": "a b", "role": "admin", "password": ")" + hash + R"("}]})",
        R"({"version": 1, "accounts": [{"name": "a", "role": "admin", "password": ")" + hash +
            R"(", "extra": 1}]})",
        R"({"version": 1, "accounts": [{"name": "a", "role": "admin", "password": ")" + hash +
            R"("}, {"name": "A", "role": "admin", "password": ")" + hash + R"("}]})",
    };
    for (const QByteArray& bytes : damaged) {
        ASSERT_TRUE(writeFile(path(), bytes));
        WebUserStore store(path());
        EXPECT_FALSE(store.refresh()) << bytes.constData();
        EXPECT_TRUE(store.accounts().isEmpty());
        EXPECT_FALSE(store.verify("a", "long enough").has_value());
        QString error;
        EXPECT_FALSE(store.add("b", WebRole::Admin, "long enough", &error));
        EXPECT_TRUE(error.contains("damaged")) << qPrintable(error);
        EXPECT_EQ(readText(path()).toUtf8(), bytes);
    }
    const QByteArray good =
        R"({"version": 1, "accounts": [{"name": "a", "role": "admin", "password": ")" + hash + R"("}]})";
    ASSERT_TRUE(writeFile(path(), good));
    WebUserStore store(path());
    EXPECT_TRUE(store.verify("a", "long enough").has_value());
}

TEST(WebSessionsTest, IdsAreRandomAndSessionsEndWhenIdleOrOld) {
    WebSessions::Limits limits;
    limits.idleMs = 1000;
    limits.maxAgeMs = 5000;
    WebSessions sessions(limits);
    WebSession session;
    session.account = "alice";
    QSet<QByteArray> ids;
    for (int i = 0; i < 50; ++i) {
        const QByteArray id = sessions.create(session, 0);
        EXPECT_TRUE(WebSessions::isWellFormed(id)) << id.constData();
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 50);

    const QByteArray id = sessions.create(session, 10000);
    EXPECT_TRUE(sessions.find(id, 10900, true));  // used: idle time starts again
    EXPECT_TRUE(sessions.find(id, 11800, true));
    EXPECT_FALSE(sessions.find(id, 12900, false));  // 1.1 s idle
    const QByteArray old = sessions.create(session, 20000);
    for (qint64 t = 20500; t < 25000; t += 500) {
        ASSERT_TRUE(sessions.find(old, t, true));
    }
    EXPECT_FALSE(sessions.find(old, 25500, true));  // older than 5 s, however busy

    QByteArray tampered = sessions.create(session, 30000);
    tampered[0] = tampered[0] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(sessions.find(tampered, 30001, true));
    EXPECT_FALSE(sessions.find("short", 30001, true));
}

TEST(WebSessionsTest, TheTableIsBoundedAndAccountsCanBeSignedOutEverywhere) {
    WebSessions::Limits limits;
    limits.maxSessions = 10;
    limits.maxPerAccount = 3;
    WebSessions sessions(limits);
    WebSession alice;
    alice.account = "alice";
    std::vector<QByteArray> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(sessions.create(alice, 1000 + i));
    }
    // Only the three newest of one account stay.
    EXPECT_FALSE(sessions.find(ids[0], 2000, false));
    EXPECT_FALSE(sessions.find(ids[1], 2000, false));
    EXPECT_TRUE(sessions.find(ids[4], 2000, false));
    for (int i = 0; i < 20; ++i) {
        WebSession other;
        other.account = QStringLiteral("user%1").arg(i);
        sessions.create(other, 3000 + i);
    }
    EXPECT_EQ(sessions.count(), 10);

    WebSession bob;
    bob.account = "bob";
    const QByteArray keep = sessions.create(bob, 5000);
    const QByteArray drop = sessions.create(bob, 5001);
    const std::optional<WebSession> kept = sessions.find(keep, 5002, false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(sessions.removeAccount("bob", kept->key), 1);
    EXPECT_TRUE(sessions.find(keep, 5003, false));
    EXPECT_FALSE(sessions.find(drop, 5003, false));
}

TEST(WebSignInThrottleTest, WaitsDoubleAfterFreeFailuresPerAccountAndPerAddress) {
    WebSignInThrottle::Limits limits;
    limits.freeFailures = 3;
    limits.maxWaitMs = 8000;
    WebSignInThrottle throttle(limits);
    qint64 now = 100000;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(throttle.reserve("alice", "10.0.0.1", now), 0);
    }
    EXPECT_EQ(throttle.waitMs("alice", "10.0.0.1", now), 0);  // three are free
    const qint64 expected[] = {1000, 2000, 4000, 8000, 8000};
    for (const qint64 wait : expected) {
        EXPECT_EQ(throttle.reserve("alice", "10.0.0.1", now), 0);
        EXPECT_EQ(throttle.reserve("alice", "10.0.0.1", now), wait) << "a waiting try is not made";
        EXPECT_EQ(throttle.waitMs("ALICE", "10.0.0.9", now), wait) << "the account, from anywhere";
        EXPECT_EQ(throttle.waitMs("bob", "10.0.0.1", now), wait) << "the address, for any account";
        EXPECT_EQ(throttle.waitMs("bob", "10.0.0.9", now), 0);
        now += wait;
    }
    throttle.succeeded("alice", "10.0.0.9", now);
    EXPECT_EQ(throttle.waitMs("alice", "10.0.0.8", now), 0);
    EXPECT_GT(throttle.waitMs("alice", "10.0.0.1", now - 1), 0);  // the address still waits
}

// Tries counted before their password is hashed: parallel tries cannot all pass the check.
TEST(WebSignInThrottleTest, ParallelTriesPassOnlyAsOftenAsTheFreeFailuresAllow) {
    WebSignInThrottle throttle;
    std::atomic<int> allowed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 40; ++i) {
        clients.emplace_back([&throttle, &allowed] {
            if (throttle.reserve("admin", "10.0.0.66", 5000) == 0) {
                allowed.fetch_add(1);
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(allowed.load(), WebSignInThrottle::Limits().freeFailures + 1);
}

// What an attacker could do to get free tries again or to lock the real user out, as a table.
TEST(WebSignInThrottleTest, WaitsSurviveTheirEndFloodsAndFullTablesAndSpareKnownClients) {
    WebSignInThrottle::Limits limits;
    limits.maxEntries = 256;
    struct Case {
        const char* what;
        std::function<void(WebSignInThrottle&, qint64& now)> attack;
        const char* account;
        const char* address;
        bool holdsSession;
        bool waits;
    };
    // Failures of admin from 10.6.6.6 until the waits reach their ceiling; it waits now.
    auto exhaust = [](WebSignInThrottle& throttle, qint64& now) {
        for (int failures = 0; failures < 20;) {
            const qint64 wait = throttle.reserve("admin", "10.6.6.6", now);
            now += wait;
            failures += wait == 0 ? 1 : 0;
        }
    };
    const Case cases[] = {
        {"the longest wait over, and as long again: the next failure waits at once",
         [&](WebSignInThrottle& throttle, qint64& now) {
             exhaust(throttle, now);
             now += 2 * limits.maxWaitMs + 1000;
             EXPECT_EQ(throttle.reserve("admin", "10.6.6.6", now), 0);
         },
         "admin", "10.6.6.6", false, true},
        {"a flood of other names does not wash out a waiting account",
         [&](WebSignInThrottle& throttle, qint64& now) {
             exhaust(throttle, now);
             for (int i = 0; i < 3 * limits.maxEntries; ++i) {
                 throttle.reserve(QStringLiteral("name%1").arg(i),
                                  QStringLiteral("10.%1.%2.1").arg(i / 200 + 10).arg(i % 200), now + 1 + i);
             }
             now += 1000;
         },
         "admin", "10.5.5.5", false, true},
        {"a table full of waiting clients makes newcomers wait",
         [&](WebSignInThrottle& throttle, qint64& now) {
             for (int i = 0; i < limits.maxEntries; ++i) {
                 for (int k = 0; k < limits.freeFailures + 1; ++k) {
                     throttle.reserve(QStringLiteral("name%1").arg(i),
                                      QStringLiteral("10.%1.%2.1").arg(i / 200 + 10).arg(i % 200), now);
                 }
             }
         },
         "newcomer", "10.4.4.4", false, true},
        {"an address that signed in to the account before is spared its wait",
         [&](WebSignInThrottle& throttle, qint64& now) {
             ASSERT_EQ(throttle.reserve("admin", "10.1.1.1", now), 0);
             throttle.succeeded("admin", "10.1.1.1", now);
             exhaust(throttle, now);
         },
         "admin", "10.1.1.1", false, false},
        {"so is a client that holds one of the account's sessions", exhaust, "Admin", "10.2.2.2", true,
         false},
        {"but not a stranger", exhaust, "admin", "10.3.3.3", false, true},
        {"and not the address that failed, whatever session it holds", exhaust, "admin", "10.6.6.6", true,
         true},
    };
    for (const Case& c : cases) {
        WebSignInThrottle throttle(limits);
        qint64 now = 1000000;
        c.attack(throttle, now);
        EXPECT_EQ(throttle.reserve(c.account, c.address, now, c.holdsSession) > 0, c.waits) << c.what;
    }
}

TEST(WebSignInThrottleTest, ASessionsPasswordChecksWaitLikeSignIns) {
    WebSignInThrottle throttle;
    const qint64 now = 50000;
    for (int i = 0; i <= WebSignInThrottle::Limits().freeFailures; ++i) {
        EXPECT_EQ(throttle.reserveSession("session-a", now), 0) << i;
    }
    EXPECT_EQ(throttle.reserveSession("session-a", now), 1000);
    EXPECT_EQ(throttle.reserveSession("session-b", now), 0) << "another session is not held up";
    throttle.sessionSucceeded("session-a");
    EXPECT_EQ(throttle.reserveSession("session-a", now), 0);
}

TEST(WebSignInThrottleTest, IPv6ClientsCountByTheirPrefixAndTheTablesStayBounded) {
    EXPECT_EQ(WebSignInThrottle::addressKey("2001:db8:1:2:aaaa::1"),
              WebSignInThrottle::addressKey("2001:db8:1:2::99"));
    EXPECT_NE(WebSignInThrottle::addressKey("2001:db8:1:2::1"),
              WebSignInThrottle::addressKey("2001:db8:1:3::1"));
    EXPECT_EQ(WebSignInThrottle::addressKey("192.0.2.7"), "192.0.2.7");

    WebSignInThrottle::Limits limits;
    limits.maxEntries = 100;
    WebSignInThrottle throttle(limits);
    for (int i = 0; i < 5000; ++i) {
        throttle.reserve(QStringLiteral("name%1").arg(i),
                         QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250), i);
    }
    EXPECT_LE(throttle.entries(), 200);
}

}  // namespace
