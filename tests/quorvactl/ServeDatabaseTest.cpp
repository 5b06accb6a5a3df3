// "quorvactl serve" while its zone database cannot be read for a while: another program holds an
// exclusive lock on it past the busy time-out, or a restore puts an unreadable file in its place.
// The service keeps the zones it has (the SIP trunk account stays registered with a real kamailio,
// the schedule fires), says so in its log, and reads the zones again once the file can be read.
// A service started while the file cannot be opened at all runs without zones, leaves the file as it
// is, and serves the zones once it opens.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "SipTestPeers.h"
#include "TestSupport.h"

using namespace qamtest;

namespace {

// Another program's connection to the zone database, as a backup tool or the sqlite3 shell has one.
class OtherConnection {
public:
    explicit OtherConnection(const QString& path)
        : m_name(QStringLiteral("other-%1").arg(reinterpret_cast<quintptr>(this))) {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        database.setDatabaseName(path);
        m_open = database.open();
    }
    ~OtherConnection() {
        {
            QSqlDatabase database = QSqlDatabase::database(m_name, false);
            if (m_inTransaction) {
                QSqlQuery(database).exec(QStringLiteral("ROLLBACK"));
            }
            database.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isOpen() const { return m_open; }
    // Runs statement; the error text, or empty on success.
    QString exec(const QString& statement) {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.exec(statement)) {
            return query.lastError().text() + QStringLiteral(" (") + statement + QLatin1Char(')');
        }
        if (statement.startsWith(QLatin1String("BEGIN"))) {
            m_inTransaction = true;
        } else if (statement == QLatin1String("COMMIT")) {
            m_inTransaction = false;
        }
        return {};
    }

private:
    QString m_name;
    bool m_open = false;
    bool m_inTransaction = false;
};

class ServeDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        QAM_REQUIRE_ROOT();
        QAM_REQUIRE_TOOL("kamailio");
        QAM_REQUIRE_TOOL("kamcmd");
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(net.ok());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUORVA_DATA_DIR", dir.filePath("data"));
        kamailio = std::make_unique<SipKamailio>(
            net.name(), QMap<QString, QString>{{"zone1", "secret"}, {"zone2", "secret"}});
        QString error;
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
    }
    void TearDown() override {
        if (serve.isRunning()) {
            serve.terminate(10000);
        }
        kamailio.reset();
    }
    QString database() const { return dir.filePath("data/Database/RTP.db"); }
    int addZone(const QStringList& fields) {
        ChildProcess process;
        process.setEnvironment(environment);
        EXPECT_TRUE(process.start(binDir() + "/quorvactl", QStringList{"zone", "add"} + fields));
        EXPECT_EQ(process.waitForExit(30000), 0) << qPrintable(process.output() + process.errors());
        return process.output().mid(11).trimmed().toInt();  // "added zone N"
    }
    // The SIP trunk zone "Paging" (account zone1) and "Later", which has account zone2 but is not a
    // SIP trunk zone yet.
    void addSipZones() {
        paging = addZone({"--name", "Paging", "--address", "239.255.44.1:16400", "--codec", "pcmu",
                          "--sip-trunk", "on", "--sip-server", "127.0.0.1", "--sip-account", "zone1",
                          "--sip-password", "secret"});
        later = addZone({"--name", "Later", "--address", "239.255.44.3:16404", "--codec", "pcmu", "--source",
                         "playlist", "--file", dir.filePath("tone.wav"), "--sip-trunk", "off", "--sip-server",
                         "127.0.0.1", "--sip-account", "zone2", "--sip-password", "secret"});
    }
    // Starts the service and waits for its "serving N zones from ..." line; not for any registration.
    void launchServe(const QStringList& arguments) {
        serve.setEnvironment(environment);
        ASSERT_TRUE(serve.start(binDir() + "/quorvactl",
                                QStringList{"serve", "--sip-port", "5070"} + arguments, net.name()));
        ASSERT_TRUE(serve.waitForLine(" zones from ", 20000)) << qPrintable(serve.output() + serve.errors());
    }
    void startServe(const QStringList& arguments) {
        ASSERT_NO_FATAL_FAILURE(launchServe(arguments));
        ASSERT_TRUE(waitUntil([&] { return kamailio->hasBinding("zone1"); }, 20000))
            << qPrintable(serve.output() + logText());
    }
    // A zone that its daily schedule has playing from 08:00 on, sending to group:port.
    int addMorningZone(const QString& group, int port) {
        return addZone({"--name", "Morning", "--address", QStringLiteral("%1:%2").arg(group).arg(port),
                        "--codec", "pcmu", "--source", "playlist", "--file", dir.filePath("tone.wav"),
                        "--files-loops", "-1", "--scheduler", "on", "--repeat", "daily", "--event",
                        "0;08:00"});
    }
    // The service runs without zones: it said so, and it registers no account.
    void expectServingNothing() {
        EXPECT_TRUE(serve.output().contains("serving 0 zones")) << qPrintable(serve.output());
        EXPECT_TRUE(serve.output().contains("warning: the zone database")) << qPrintable(serve.output());
        EXPECT_FALSE(kamailio->hasBinding("zone1")) << qPrintable(kamailio->locationDump());
    }
    QString logText() {
        QString text;
        for (const QString& name : QDir(dir.filePath("data/log")).entryList({"*.log"}, QDir::Files)) {
            text += readText(dir.filePath("data/log/" + name));
        }
        return text;
    }
    // The zone account's binding never went: no unregistration in the log, kamailio still holds it.
    void expectStillRegistered(const char* account) {
        EXPECT_TRUE(kamailio->hasBinding(account)) << qPrintable(kamailio->locationDump());
        EXPECT_FALSE(
            logText().contains(QStringLiteral("%1@127.0.0.1:5060: no SIP trunk zone uses").arg(account)))
            << qPrintable(logText());
    }

    QTemporaryDir dir;
    LoopbackNamespace net;
    QProcessEnvironment environment;
    std::unique_ptr<SipKamailio> kamailio;
    ChildProcess serve;
    int paging = -1;
    int later = -1;
};

}  // namespace

// A lock held past the busy time-out while the service runs: the failed read keeps the zones (the
// account stays registered, the 08:00 start fires during the lock), and the change made under the
// lock (the other zone becomes a SIP trunk zone) is served once the lock is gone.
TEST_F(ServeDatabaseTest, ALockedDatabaseStopsNothing) {
    ASSERT_TRUE(writeToneWav(dir.filePath("tone.wav"), {600, 2.0, 8000, 1, 0.5}));
    const QString group = "239.255.44.2";
    const int port = 16402;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, "lo", net.name())) << qPrintable(receiver.error());
    addSipZones();
    const int morning =
        addZone({"--name", "Morning", "--address", QStringLiteral("%1:%2").arg(group).arg(port), "--codec",
                 "pcmu", "--source", "playlist", "--file", dir.filePath("tone.wav"), "--scheduler", "on",
                 "--repeat", "daily", "--event", "0;08:00"});
    // 08:00 comes 40 s after the start, in real time: room for a slow start and the failed read first.
    ASSERT_NO_FATAL_FAILURE(startServe({"--clock", "2024-05-06 07:59:20"}));

    OtherConnection other(database());
    ASSERT_TRUE(other.isOpen());
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), "");
    ASSERT_EQ(other.exec(QStringLiteral("UPDATE RTP SET flags=2048 WHERE id=%1").arg(later)), "");
    ASSERT_EQ(sh(QStringLiteral("touch '%1'").arg(database())), 0);  // the service reads the zones again
    ASSERT_TRUE(waitUntil([&] { return logText().contains("could not be read"); }, 20000))
        << qPrintable(logText());
    expectStillRegistered("zone1");
    EXPECT_FALSE(serve.output().contains("started"))
        << "08:00 came too early: " << qPrintable(serve.output());

    ASSERT_TRUE(serve.waitForLine(QStringLiteral("zone %1 started (scheduler)").arg(morning), 60000))
        << qPrintable(serve.output() + logText());
    EXPECT_TRUE(receiver.waitForPackets(25, 5000));
    expectStillRegistered("zone1");
    EXPECT_FALSE(kamailio->hasBinding("zone2"));
    EXPECT_TRUE(logText().contains("next try in 6 s"))
        << "the failed read was not tried again: " << qPrintable(logText());

    ASSERT_EQ(other.exec("COMMIT"), "");
    EXPECT_TRUE(waitUntil([&] { return kamailio->hasBinding("zone2"); }, 30000))
        << qPrintable(serve.output() + logText().right(3000));
    expectStillRegistered("zone1");
    serve.sendSignal(SIGTERM);
    EXPECT_EQ(serve.waitForExit(15000), 0) << qPrintable(serve.output() + serve.errors());
}

// A restore puts an unreadable file in place of the database (a rename), then writes a good one into
// that same file: the service keeps its zones meanwhile and opens the file again once it can.
TEST_F(ServeDatabaseTest, AnUnreadableReplacementThenAGoodOne) {
    ASSERT_TRUE(writeToneWav(dir.filePath("tone.wav"), {600, 0.5, 8000, 1, 0.5}));
    addSipZones();
    // The good file: the same zones, with "Later" a SIP trunk zone.
    const QString good = dir.filePath("good.db");
    ASSERT_TRUE(QFile::copy(database(), good));
    {
        OtherConnection edit(good);
        ASSERT_TRUE(edit.isOpen());
        ASSERT_EQ(edit.exec(QStringLiteral("UPDATE RTP SET flags=2048 WHERE id=%1").arg(later)), "");
    }
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = goodFile.readAll();
    ASSERT_NO_FATAL_FAILURE(startServe({}));

    const QString junk = dir.filePath("junk.db");
    ASSERT_TRUE(writeFile(junk, QByteArray(8192, '\x17')));
    ASSERT_EQ(std::rename(QFile::encodeName(junk).constData(), QFile::encodeName(database()).constData()), 0);
    ASSERT_TRUE(waitUntil([&] { return logText().contains("could not be read"); }, 20000))
        << qPrintable(logText());
    EXPECT_TRUE(logText().contains("was replaced by another file")) << qPrintable(logText());
    expectStillRegistered("zone1");

    // Written into the file in place (same inode), as a copy over it does.
    ASSERT_TRUE(writeFile(database(), goodBytes));
    EXPECT_TRUE(waitUntil([&] { return kamailio->hasBinding("zone2"); }, 30000))
        << qPrintable(serve.output() + logText().right(3000));
    expectStillRegistered("zone1");
    serve.sendSignal(SIGTERM);
    EXPECT_EQ(serve.waitForExit(15000), 0) << qPrintable(serve.output() + serve.errors());
}

// Started while another program holds the database locked past the busy time-out: the service
// starts without zones and says so; once the lock is gone it reads the zones, registers the SIP
// trunk account and starts by restart recovery the zone its schedule has playing since 08:00.
TEST_F(ServeDatabaseTest, StartedOnALockedDatabaseItServesTheZonesOnceTheLockIsGone) {
    ASSERT_TRUE(writeToneWav(dir.filePath("tone.wav"), {600, 2.0, 8000, 1, 0.5}));
    const QString group = "239.255.44.2";
    const int port = 16402;
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, "lo", net.name())) << qPrintable(receiver.error());
    addSipZones();
    const int morning = addMorningZone(group, port);

    auto other = std::make_unique<OtherConnection>(database());
    ASSERT_TRUE(other->isOpen());
    ASSERT_EQ(other->exec("BEGIN EXCLUSIVE"), "");
    ASSERT_NO_FATAL_FAILURE(launchServe({"--clock", "2024-05-06 09:00:00"}));
    expectServingNothing();
    ASSERT_TRUE(waitUntil([&] { return logText().contains("next try in"); }, 20000)) << qPrintable(logText());
    EXPECT_FALSE(serve.output().contains("started")) << qPrintable(serve.output());

    other.reset();  // the lock is gone
    EXPECT_TRUE(waitUntil([&] { return kamailio->hasBinding("zone1"); }, 40000))
        << qPrintable(serve.output() + logText().right(3000));
    ASSERT_TRUE(serve.waitForLine(QStringLiteral("zone %1 started (scheduler)").arg(morning), 20000))
        << qPrintable(serve.output() + logText().right(3000));
    EXPECT_TRUE(receiver.waitForPackets(25, 5000));
    EXPECT_TRUE(logText().contains(QStringLiteral("zone %1: restart recovery").arg(morning)))
        << qPrintable(logText());
    serve.sendSignal(SIGTERM);
    EXPECT_EQ(serve.waitForExit(15000), 0) << qPrintable(serve.output() + serve.errors());
}

// Started on a damaged file: the service starts without zones, never writes into the file (nor does
// "quorvactl zone add", which refuses), and serves the zones of a good file renamed over it.
TEST_F(ServeDatabaseTest, StartedOnADamagedFileItKeepsItAndServesAGoodOneMovedIn) {
    ASSERT_TRUE(writeToneWav(dir.filePath("tone.wav"), {600, 2.0, 8000, 1, 0.5}));
    addSipZones();
    const QString good = dir.filePath("good.db");
    ASSERT_TRUE(QFile::rename(database(), good));
    QByteArray damaged("SQLite format 3");
    damaged.append(QByteArray(8192, '\x17'));
    ASSERT_TRUE(writeFile(database(), damaged));
    const auto bytes = [&] {
        QFile file(database());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    ASSERT_NO_FATAL_FAILURE(launchServe({}));
    expectServingNothing();
    ASSERT_TRUE(waitUntil([&] { return logText().contains("next try in 6 s"); }, 20000))
        << "not tried again: " << qPrintable(logText());
    ChildProcess add;
    add.setEnvironment(environment);
    ASSERT_TRUE(add.start(binDir() + "/quorvactl", {"zone", "add", "--name", "New", "--source", "playlist",
                                                    "--file", dir.filePath("tone.wav")}));
    EXPECT_EQ(add.waitForExit(30000), 1) << qPrintable(add.output() + add.errors());
    EXPECT_TRUE(add.errors().contains("cannot open the zone database")) << qPrintable(add.errors());
    EXPECT_EQ(bytes(), damaged) << "the damaged file was written to";
    EXPECT_FALSE(kamailio->hasBinding("zone1"));

    ASSERT_EQ(std::rename(QFile::encodeName(good).constData(), QFile::encodeName(database()).constData()), 0);
    EXPECT_TRUE(waitUntil([&] { return kamailio->hasBinding("zone1"); }, 30000))
        << qPrintable(serve.output() + logText().right(3000));
    serve.sendSignal(SIGTERM);
    EXPECT_EQ(serve.waitForExit(15000), 0) << qPrintable(serve.output() + serve.errors());
}
