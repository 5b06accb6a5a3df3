// The zone store on real SQLite files: first start, the zone statements, upgrades that keep rows and
// ids, and files that are newer, corrupt or read-only; a store that could not be opened at start-up
// is opened once a good file takes its place.

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <thread>

#include "AudioTestSupport.h"
#include "TestSupport.h"
#include "app/ProcessServices.h"
#include "core/RDLog.h"
#include "core/RDPaths.h"
#include "zones/manager/ZoneManager.h"
#include "zones/store/ZoneStore.h"

using namespace qamtest;

namespace {

const QStringList kColumns = {"id",           "sortIndex",       "name",           "address",
                              "codec",        "files",           "filesLoops",     "deviceId",
                              "deviceName",   "deviceType",      "streamUrl",      "sipServer",
                              "sipPort",      "sipAccount",      "sipAuthId",      "sipPassword",
                              "sipName",      "sipExpire",       "sipProxyEnable", "sipProxyServer",
                              "sipProxyPort", "soundLoopType",   "soundPath",      "soundDuration",
                              "soundLoops",   "eventRepeatType", "eventRepeat",    "eventTime",
                              "events",       "flags",           "talkChime",      "announceText",
                              "announceVoice"};

QByteArray digest(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

class ZoneStoreTest : public ::testing::Test {
protected:
    void TearDown() override { ZoneStore::closeInstance(); }
    QString path() const { return dir.filePath("Database/RTP.db"); }

    // A store written by an older release: schema "1.0" with fewer columns and ids with gaps; at
    // file, or by default at path().
    void writeOldStore(const QString& version = "1.0", QString file = QString()) {
        QDir().mkpath(dir.filePath("Database"));
        SqliteStore old;
        ASSERT_TRUE(old.open(file.isEmpty() ? path() : file, "old-store"));
        ASSERT_TRUE(
            old.exec("create table RTP(id integer primary key autoincrement, sortIndex integer, name text, "
                     "address text, codec integer, files text, filesLoops integer, flags integer)"));
        for (const auto& [id, name] :
             std::vector<std::pair<int, QString>>{{3, "Hall"}, {7, "Yard"}, {12, "Gym"}}) {
            ASSERT_TRUE(
                old.execPrepared("insert into RTP(id, sortIndex, name, address, codec, files, filesLoops, "
                                 "flags) values(:id, :sort, :name, '239.255.0.1:6000', 9, 'a.mp3\n', 2, 1)",
                                 {{":id", id}, {":sort", 20 - id}, {":name", name}}));
        }
        ASSERT_TRUE(old.insertVersion("RTP", version));
    }

    void expectOldRowsKept(const QList<ZoneRecord>& zones) {
        ASSERT_EQ(zones.size(), 3);
        // Ordered by sortIndex (20 - id): Gym, Yard, Hall.
        EXPECT_EQ(zones[0].id, 12);
        EXPECT_EQ(zones[0].name, "Gym");
        EXPECT_EQ(zones[1].id, 7);
        EXPECT_EQ(zones[2].id, 3);
        EXPECT_EQ(zones[2].name, "Hall");
        EXPECT_EQ(zones[2].codec, 9);
        EXPECT_EQ(zones[2].filesLoops, 2);
        EXPECT_EQ(zones[2].fileList(), QStringList{"a.mp3"});
        EXPECT_EQ(zones[2].soundLoops, 0);  // not in the old table: the default
    }

    QTemporaryDir dir;
};

ZoneRecord sampleZone(const QString& name, int sortIndex) {
    ZoneRecord zone;
    zone.name = name;
    zone.sortIndex = sortIndex;
    zone.address = "239.255.0.0:6000";
    zone.codec = 14;
    zone.setFileList({"/music/a.mp3", "/music/b.mp3"});
    zone.filesLoops = -1;
    zone.sipPassword = "p'; drop table RTP; --";
    zone.soundLoops = 3;
    zone.events = "0;07:30\n1;18:00\n";
    zone.flags = ZoneRecord::FlagFiles | ZoneRecord::FlagScheduler;
    zone.talkChime = "chime.wav";
    zone.announceText = QString::fromUtf8("Fire drill at ten — 消防演习");
    zone.announceVoice = "zh";
    return zone;
}

}  // namespace

// A first start creates RTP.db with the Version row and the zone table of the current schema.
TEST_F(ZoneStoreTest, FirstStartCreatesTheStore) {
    ASSERT_TRUE(ZoneStore::openInstance(path()));
    ZoneStore* store = ZoneStore::instance();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(QFile::exists(path()));
    EXPECT_EQ(store->version("RTP"), "1.0.2");
    EXPECT_EQ(store->columns("RTP"), kColumns);
    bool ok = false;
    const auto types = store->select("PRAGMA table_info(RTP)", {}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(types[24].value("type").toString(), "ineger");  // soundLoops, declared as it always was
    EXPECT_TRUE(store->loadZones(&ok).isEmpty());
    EXPECT_TRUE(ok);
    // Opening again changes nothing.
    ZoneStore::closeInstance();
    ASSERT_TRUE(ZoneStore::openInstance(path()));
    EXPECT_EQ(ZoneStore::instance()->selectAll("Version").size(), 1);
}

// Insert, load (ordered by sortIndex, then id), update (filesLoops included), re-order and delete.
TEST_F(ZoneStoreTest, ZoneStatementsRoundTrip) {
    ASSERT_TRUE(ZoneStore::openInstance(path()));
    ZoneStore* store = ZoneStore::instance();
    int first = -1, second = -1, third = -1;
    ASSERT_TRUE(store->insertZone(sampleZone("Hall", 2), &first));
    ASSERT_TRUE(store->insertZone(sampleZone("Yard", 1), &second));
    ASSERT_TRUE(store->insertZone(sampleZone("Gym", 1), &third));
    EXPECT_TRUE(store->exec("insert into RTP(id, name) values(-5, 'ghost')"));

    QList<ZoneRecord> zones = store->loadZones();
    ASSERT_EQ(zones.size(), 3);  // the row with a negative id is skipped
    EXPECT_EQ(zones[0].id, second);
    EXPECT_EQ(zones[1].id, third);
    EXPECT_EQ(zones[2].id, first);
    const ZoneRecord& hall = zones[2];
    EXPECT_EQ(hall.name, "Hall");
    EXPECT_EQ(hall.codec, 14);
    EXPECT_EQ(hall.fileList(), (QStringList{"/music/a.mp3", "/music/b.mp3"}));
    EXPECT_EQ(hall.sipPassword, "p'; drop table RTP; --");
    EXPECT_EQ(hall.soundLoops, 3);
    EXPECT_EQ(hall.eventList().size(), 2);
    EXPECT_EQ(hall.flags, 0x401);
    EXPECT_EQ(hall.talkChime, "chime.wav");
    EXPECT_EQ(hall.announceText, QString::fromUtf8("Fire drill at ten — 消防演习"));
    EXPECT_EQ(hall.announceVoice, "zh");

    ZoneRecord changed = hall;
    changed.name = "Main hall";
    changed.filesLoops = 4;
    changed.codec = 0;
    changed.talkChime.clear();
    changed.announceText = "Closing time";
    changed.announceVoice = "en";
    ASSERT_TRUE(store->updateZone(changed));
    ASSERT_TRUE(store->setSortIndex(first, 0));
    ASSERT_TRUE(store->deleteZone(third));
    zones = store->loadZones();
    ASSERT_EQ(zones.size(), 2);
    EXPECT_EQ(zones[0].id, first);
    EXPECT_EQ(zones[0].name, "Main hall");
    EXPECT_EQ(zones[0].filesLoops, 4);
    EXPECT_EQ(zones[0].codec, 0);
    EXPECT_EQ(zones[0].talkChime, "");
    EXPECT_EQ(zones[0].announceText, "Closing time");
    EXPECT_EQ(zones[0].announceVoice, "en");
    EXPECT_EQ(zones[1].id, second);
}

// The zone manager uses the store from its own threads too.
TEST_F(ZoneStoreTest, StatementsFromAnotherThread) {
    ASSERT_TRUE(ZoneStore::openInstance(path()));
    ZoneStore* store = ZoneStore::instance();
    ASSERT_TRUE(store->insertZone(sampleZone("Hall", 0)));
    std::vector<std::thread> threads;
    std::atomic<int> inserted{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                inserted += store->insertZone(sampleZone(QString("Zone %1.%2").arg(t).arg(i), i)) ? 1 : 0;
                store->loadZones();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(inserted.load(), 40);
    EXPECT_EQ(store->loadZones().size(), 41);
}

// A store from release "1.0" is upgraded on open: every row kept with its id, the version recorded.
TEST_F(ZoneStoreTest, UpgradeKeepsRowsAndIds) {
    writeOldStore();
    ASSERT_TRUE(ZoneStore::openInstance(path()));
    ZoneStore* store = ZoneStore::instance();
    EXPECT_EQ(store->version("RTP"), "1.0.2");
    EXPECT_EQ(store->columns("RTP"), kColumns);
    expectOldRowsKept(store->loadZones());
    int id = -1;
    ASSERT_TRUE(store->insertZone(sampleZone("New", 0), &id));
    EXPECT_EQ(id, 13);  // after the highest kept id
}

// The create statement of release "1.0.1", before the talk chime and announcement columns.
const char* const kCreate101 =
    "create table if not exists RTP(id integer primary key autoincrement, sortIndex integer, name text, "
    "address text, codec integer, files text, filesLoops integer, deviceId text, deviceName text, deviceType "
    "integer, streamUrl text, sipServer text, sipPort text, sipAccount text, sipAuthId text, sipPassword "
    "text, "
    "sipName text, sipExpire text, sipProxyEnable integer, sipProxyServer text, sipProxyPort text, "
    "soundLoopType integer, soundPath text, soundDuration integer, soundLoops ineger, eventRepeatType "
    "integer, "
    "eventRepeat text, eventTime text, events text, flags integer);";

// Every stored value of the first columns as SQLite's own literal (type and bytes), row by row.
QStringList storedLiterals(SqliteStore& store, int columnCount) {
    QStringList quoted;
    for (int i = 0; i < columnCount; ++i) {
        quoted << QStringLiteral("quote(%1) as q%2").arg(kColumns.at(i)).arg(i);
    }
    QStringList rows;
    for (const QVariantMap& row :
         store.select(QStringLiteral("select %1 from RTP order by id").arg(quoted.join(',')), {})) {
        QStringList cells;
        for (int i = 0; i < columnCount; ++i) {
            cells << row.value(QStringLiteral("q%1").arg(i)).toString();
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// A value for column i of row: integers, blobs, negative numbers and text with quotes, a line break
// and non-Latin letters, in every kind of column.
QString oddLiteral(int i, int row) {
    if (i == 0) {
        return QString::number(40 + row * 9);  // the id
    }
    if (kColumns.at(i) == "flags") {
        return QString::number(0xC09 + row);
    }
    if (i % 7 == 3) {
        return QStringLiteral("X'00ff%1'").arg(i, 2, 16, QLatin1Char('0'));
    }
    if (i % 5 == 1) {
        return QString::number(-i * 1000 - row);
    }
    return QStringLiteral("'%1 %2' || char(10) || '行 ''q'''").arg(kColumns.at(i)).arg(row);
}

// A "1.0.1" store with every column filled keeps every value byte for byte, with its id and type;
// the new columns start empty and the zones read them as none; a second open does not upgrade
// again, nor write to the file.
TEST_F(ZoneStoreTest, UpgradeFrom101KeepsEveryValueByteForByte) {
    QDir().mkpath(dir.filePath("Database"));
    const int oldColumns = kColumns.size() - 3;
    {
        SqliteStore old;
        ASSERT_TRUE(old.open(path(), "old-101"));
        ASSERT_TRUE(old.exec(kCreate101));
        for (int row = 0; row < 2; ++row) {
            QStringList values;
            for (int i = 0; i < oldColumns; ++i) {
                values << oddLiteral(i, row);
            }
            ASSERT_TRUE(old.exec(QStringLiteral("insert into RTP values(%1)").arg(values.join(','))));
        }
        ASSERT_TRUE(old.insertVersion("RTP", "1.0.1"));
    }
    QStringList literals;
    {
        SqliteStore before;
        ASSERT_TRUE(before.open(path(), "before"));
        literals = storedLiterals(before, oldColumns);
    }
    ASSERT_EQ(literals.size(), 2);
    ASSERT_TRUE(literals.join("").contains("X'00FF")) << qPrintable(literals.join("\n"));

    ASSERT_TRUE(openLogFile(dir.filePath("run.log")));
    ASSERT_TRUE(ZoneStore::openInstance(path()));
    ZoneStore* store = ZoneStore::instance();
    EXPECT_EQ(store->version("RTP"), "1.0.2");
    EXPECT_EQ(store->columns("RTP"), kColumns);
    EXPECT_EQ(storedLiterals(*store, oldColumns), literals);
    for (const QString& row : storedLiterals(*store, kColumns.size())) {
        EXPECT_TRUE(row.endsWith("|NULL|NULL|NULL")) << qPrintable(row);
    }
    const QList<ZoneRecord> zones = store->loadZones();
    ASSERT_EQ(zones.size(), 2);
    EXPECT_EQ(zones[0].id, 49);  // sortIndex -1001 before -1000
    EXPECT_EQ(zones[1].id, 40);
    EXPECT_EQ(zones[0].flags, 0xC0A);
    EXPECT_TRUE(zones[0].talkChime.isEmpty() && zones[0].announceText.isEmpty() &&
                zones[0].announceVoice.isEmpty());
    ZoneStore::closeInstance();

    const QByteArray upgraded = digest(path());
    ASSERT_TRUE(ZoneStore::openInstance(path()));
    EXPECT_EQ(ZoneStore::instance()->selectAll("Version").size(), 1);
    EXPECT_EQ(storedLiterals(*ZoneStore::instance(), oldColumns), literals);
    ZoneStore::closeInstance();
    EXPECT_EQ(digest(path()), upgraded);
    closeLogFile();
    EXPECT_EQ(readText(dir.filePath("run.log")).count("table RTP upgraded"), 1);
}

// A newer release's store (a later version, a column this release does not know) is not upgraded,
// and this release's writes leave the column it does not know as it was.
TEST_F(ZoneStoreTest, WritesKeepTheColumnsOfANewerRelease) {
    QDir().mkpath(dir.filePath("Database"));
    {
        SqliteStore newer;
        ASSERT_TRUE(newer.open(path(), "newer"));
        QString create = QString::fromLatin1(ZoneStore::kCreateStatement);
        create.replace(");", ", laterColumn text);");
        ASSERT_TRUE(newer.exec(create));
        ASSERT_TRUE(
            newer.exec("insert into RTP(id, name, address, flags, laterColumn) values(5, 'Hall', "
                       "'239.1.1.1:5004', 1, 'kept')"));
        ASSERT_TRUE(newer.insertVersion("RTP", "1.1"));
    }
    ASSERT_TRUE(ZoneStore::openInstance(path()));
    ZoneStore* store = ZoneStore::instance();
    QList<ZoneRecord> zones = store->loadZones();
    ASSERT_EQ(zones.size(), 1);
    zones[0].name = "Main hall";
    zones[0].announceText = "Welcome";
    ASSERT_TRUE(store->updateZone(zones[0]));
    ASSERT_TRUE(store->insertZone(sampleZone("Yard", 1)));
    const auto rows = store->select("select name, announceText, laterColumn from RTP order by id", {});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("name").toString(), "Main hall");
    EXPECT_EQ(rows[0].value("announceText").toString(), "Welcome");
    EXPECT_EQ(rows[0].value("laterColumn").toString(), "kept");
    EXPECT_TRUE(rows[1].value("laterColumn").isNull());
    EXPECT_EQ(store->version("RTP"), "1.1");
}

// An upgrade that fails half-way leaves table, rows and version as they were.
TEST_F(ZoneStoreTest, FailedUpgradeChangesNothing) {
    writeOldStore();
    SqliteStore store;
    ASSERT_TRUE(store.open(path(), "upgrade-test"));
    EXPECT_FALSE(store.upgradeTable("RTP", "1.0.2", "create table RTP(id integer primary key, broken"));
    EXPECT_EQ(store.version("RTP"), "1.0");
    EXPECT_EQ(store.selectAll("RTP").size(), 3);
    EXPECT_EQ(store.columns("RTP").size(), 8);
}

// A store written by a newer release is left as it is.
TEST_F(ZoneStoreTest, NewerStoreIsLeftAlone) {
    writeOldStore("1.0.3");
    ASSERT_TRUE(ZoneStore::openInstance(path()));
    EXPECT_EQ(ZoneStore::instance()->version("RTP"), "1.0.3");
    EXPECT_EQ(ZoneStore::instance()->columns("RTP").size(), 8);
    expectOldRowsKept(ZoneStore::instance()->loadZones());
}

// A file that is not a database is not opened, and not touched: the program runs without zones (its
// store waits, not open, to be tried again).
TEST_F(ZoneStoreTest, CorruptFileIsNotOpenedNorOverwritten) {
    QDir().mkpath(dir.filePath("Database"));
    QByteArray junk("SQLite format 3");
    for (int i = 0; i < 4000; ++i) {
        junk.append(static_cast<char>((i * 37) & 0xFF));
    }
    ASSERT_TRUE(writeFile(path(), junk));
    EXPECT_FALSE(ZoneStore::openInstance(path()));
    ASSERT_NE(ZoneStore::instance(), nullptr);
    EXPECT_FALSE(ZoneStore::instance()->isOpen());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), junk);
}

// A store that failed its first open (a damaged file) under a zone manager: reads and writes fail and
// say why, and the file stays as it is however often it is tried; once a store of an older release is
// renamed over it, the next read opens that file, upgrades it (rows and ids kept) and lists its zones.
TEST_F(ZoneStoreTest, StoreThatFailedItsFirstOpenIsOpenedOnceAGoodFileIsThere) {
    ASSERT_TRUE(openLogFile(dir.filePath("run.log")));
    QDir().mkpath(dir.filePath("Database"));
    const QByteArray junk = QByteArray("SQLite format 3").append(QByteArray(8192, '\x17'));
    ASSERT_TRUE(writeFile(path(), junk));
    EXPECT_FALSE(ZoneStore::openInstance(path()));
    ZoneStore* store = ZoneStore::instance();
    ASSERT_NE(store, nullptr);
    ZoneManager::Options options;
    options.database = store;
    options.runScheduler = false;
    auto manager = std::make_unique<ZoneManager>(options);
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool ok = true;
        EXPECT_TRUE(manager->loadZones(&ok).isEmpty());
        EXPECT_FALSE(ok);
        EXPECT_FALSE(store->isOpen());
    }
    EXPECT_FALSE(manager->addZone(sampleZone("New", 0)));
    EXPECT_FALSE(store->insertZone(sampleZone("New", 0)));
    EXPECT_FALSE(store->deleteZone(1));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), junk);
    file.close();

    const QString old = dir.filePath("old.db");
    ASSERT_NO_FATAL_FAILURE(writeOldStore("1.0", old));
    ASSERT_EQ(std::rename(QFile::encodeName(old).constData(), QFile::encodeName(path()).constData()), 0);
    bool ok = false;
    QList<ZoneRecord> zones;
    for (const ZoneEntry& entry : manager->loadZones(&ok)) {
        zones.append(entry.zone);
    }
    EXPECT_TRUE(ok);
    EXPECT_TRUE(store->isOpen());
    expectOldRowsKept(zones);
    EXPECT_EQ(store->version("RTP"), "1.0.2");
    int id = -1;
    EXPECT_TRUE(manager->addZone(sampleZone("New", 0), &id));
    EXPECT_EQ(id, 13);
    manager.reset();
    closeLogFile();
    const QString log = readText(dir.filePath("run.log"));
    EXPECT_TRUE(log.contains(QStringLiteral("database %1 is not open").arg(path()))) << qPrintable(log);
    EXPECT_TRUE(log.contains("table RTP upgraded from \"1.0\" to 1.0.2 with 3 rows")) << qPrintable(log);
}

// A read-only older store is opened for reading: its rows can be listed, the upgrade and writes fail
// cleanly, and the file stays as it was.
TEST_F(ZoneStoreTest, ReadOnlyOlderStoreKeepsItsRows) {
    writeOldStore();
    const QByteArray before = digest(path());
    // Root ignores file modes; the immutable attribute holds even for root.
    QAM_REQUIRE_TOOL("chattr");
    if (sh(QStringLiteral("chattr +i '%1'").arg(path())) != 0) {
        GTEST_SKIP() << "this file system has no immutable attribute";
    }
    struct Restore {
        QString path;
        ~Restore() { sh(QStringLiteral("chattr -i '%1'").arg(path)); }
    } restore{path()};

    ASSERT_TRUE(ZoneStore::openInstance(path()));
    ZoneStore* store = ZoneStore::instance();
    EXPECT_EQ(store->version("RTP"), "1.0");
    expectOldRowsKept(store->loadZones());
    EXPECT_FALSE(store->insertZone(sampleZone("New", 0)));
    EXPECT_FALSE(store->setSortIndex(3, 99));
    EXPECT_FALSE(store->deleteZone(7));
    EXPECT_EQ(store->loadZones().size(), 3);
    ZoneStore::closeInstance();
    EXPECT_EQ(digest(path()), before);
}

// Start-up opens the store in the data folder's "Database" folder; shutdown closes it.
TEST(ZoneStoreStartupTest, StartUpOpensAndShutdownClosesTheStore) {
    // Start-up also opens the device adapter and the SIP trunk's port: in a namespace of its own.
    QAM_REQUIRE_ROOT();
    LoopbackNamespace ns;
    ASSERT_TRUE(ns.ok());
    ScopedNetns inside(ns.name());
    ASSERT_TRUE(inside.ok());
    QTemporaryDir dir;
    qputenv("QUORVA_DATA_DIR", dir.path().toLocal8Bit());
    ProcessServices::startDataServices();
    ASSERT_NE(ZoneStore::instance(), nullptr);
    const QString expected = RDPaths::databaseDirectory() + "/RTP.db";
    EXPECT_EQ(ZoneStore::instance()->path(), expected);
    EXPECT_TRUE(QFile::exists(expected));
    EXPECT_EQ(ZoneStore::instance()->version("RTP"), "1.0.2");
    ProcessServices::stopDataServices();
    EXPECT_EQ(ZoneStore::instance(), nullptr);
}

TEST(DatabaseTest, CompareVersions) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"1.0", "1.0.1", -1}, {"1.0.1", "1.0.1", 0}, {"1.0.2", "1.0.1", 1}, {"1.0.10", "1.0.9", 1},
                 {"", "1.0.1", -1},    {"1.0.0", "1.0", 0},   {"2.0", "1.0.1", 1},   {"1.0a", "1.0b", -1}};
    for (const auto& c : cases) {
        const int result = SqliteStore::compareVersions(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// A zone's SIP Contact token is made once and kept: a second candidate does not replace it, editing
// the zone (which writes every RTP column) and reopening the file keep it, table RTP keeps its
// columns and version, and deleting the zone deletes its token.
TEST_F(ZoneStoreTest, SipContactTokenIsKeptBesideTheZone) {
    ASSERT_TRUE(ZoneStore::openInstance(path()));
    ZoneStore* store = ZoneStore::instance();
    int id = -1;
    ASSERT_TRUE(store->insertZone(sampleZone("Hall", 1), &id));
    int other = -1;
    ASSERT_TRUE(store->insertZone(sampleZone("Yard", 2), &other));
    EXPECT_EQ(store->sipContactToken(id, "first"), "first");
    EXPECT_EQ(store->sipContactToken(id, "second"), "first");
    EXPECT_EQ(store->sipContactToken(other, "yard"), "yard");
    ZoneRecord edited = store->loadZones().value(0);
    edited.sipAccount = "zone1";
    ASSERT_TRUE(store->updateZone(edited));
    ZoneStore::closeInstance();
    ASSERT_TRUE(ZoneStore::openInstance(path()));
    store = ZoneStore::instance();
    EXPECT_EQ(store->sipContactToken(id, "third"), "first");
    EXPECT_EQ(store->columns("RTP"), kColumns);
    EXPECT_EQ(store->version("RTP"), "1.0.2");
    ASSERT_TRUE(store->deleteZone(id));
    EXPECT_EQ(store->sipContactToken(id, "fourth"), "fourth");
    EXPECT_EQ(store->sipContactToken(other, "again"), "yard");
}
