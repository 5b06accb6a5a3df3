/*
 * Wraps one named Qt SQLite connection behind a recursive mutex, so its methods can call one
 * another while holding the lock; upgradeTable, for example, calls select, tableExists and
 * insertRows. open registers the connection, probes it with a read and records the file's
 * identity. reopenIfNeeded compares that identity to retry a failed open or to follow a replaced
 * file. Statements pass through usable, which logs them and refuses while the connection is
 * closed. Table versions live in a Version table, and upgradeTable rebuilds a table in one
 * transaction, carrying its rows over by column name.
 */
#include "zones/store/SqliteStore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "core/RDLog.h"
#include "platform/FileIdentity.h"

namespace {

const char* const kVersionTable =
    "create table if not exists Version(id integer primary key autoincrement, name text, version text);";

// Each row maps column names to values. Since QVariantMap::insert replaces, a column name repeated
// in a result keeps the last value.
QList<QVariantMap> readRows(QSqlQuery& query) {
    QList<QVariantMap> rows;
    while (query.next()) {
        const QSqlRecord record = query.record();
        QVariantMap row;
        for (int i = 0; i < record.count(); ++i) {
            row.insert(record.fieldName(i), record.value(i));
        }
        rows.append(row);
    }
    return rows;
}

// True only when the whole text parses as a 64-bit integer: "12" is true, while "", "3a" and
// values out of range are false.
bool isNumber(const QString& text) {
    bool ok = false;
    text.toLongLong(&ok);
    return ok;
}

}  // namespace

SqliteStore::SqliteStore() = default;

SqliteStore::~SqliteStore() {
    close();
}

bool SqliteStore::open(const QString& path, const QString& connectionName) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Any earlier connection is closed and removed before the name is registered again.
    close();
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    m_connectionName = connectionName;
    m_openedAs = connectionName;
    m_path = path;
    m_database.setDatabaseName(path);
    // The identity of a file that failed is kept too: reopenIfNeeded tells a retry from a replacement.
    const auto fail = [&](const QString& error) {
        RDLOG("connect %serror, %s\n", qPrintable(path), qPrintable(error));
        close();
        // fail's close clears the connection name but leaves m_openedAs set, so reopenIfNeeded can
        // still retry under the same name.
        m_fileIdentity = FileIdentity::of(path);
        return false;
    };
    if (!m_database.open()) {
        return fail(m_database.lastError().text());
    }
    // SQLite opens anything lazily: a file that is not a database, or one locked by another program,
    // shows on the first read, which must come before any write into the file.
    {
        QSqlQuery probe(m_database);
        if (!probe.exec(QStringLiteral("select count(*) from sqlite_master"))) {
            const QString error = probe.lastError().text();
            probe = QSqlQuery();  // no query may outlive the connection that fail() removes
            return fail(error);
        }
    }
    execLocked(QString::fromLatin1(kVersionTable));  // read-only files still open, for reading
    m_fileIdentity = FileIdentity::of(path);         // after the open, which may have created the file
    return true;
}

// Returns true only when it attempted a reopen, even if that attempt failed. It returns false when
// the store was never opened, when the file is missing (empty identity), or when the same file is
// already open. It reopens when the identity changed, even if the connection is open, or when the
// same file is present but closed after an earlier failure.
bool SqliteStore::reopenIfNeeded() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_openedAs.isEmpty()) {
        return false;  // never opened
    }
    const QByteArray now = FileIdentity::of(m_path);
    const bool replaced = now != m_fileIdentity;
    if (now.isEmpty() || (!replaced && m_database.isOpen())) {
        return false;
    }
    if (replaced) {
        RDLOG("database %s was replaced by another file, opening that one\n", qPrintable(m_path));
    } else {
        RDLOG("database %s could not be opened before, trying again\n", qPrintable(m_path));
    }
    m_fileIdentity = now;
    // Copies are passed so the arguments do not alias the members that open reassigns.
    open(QString(m_path), QString(m_openedAs));
    return true;
}

void SqliteStore::close() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_connectionName.isEmpty()) {
        return;
    }
    if (m_database.isOpen()) {
        m_database.close();
    }
    // The handle is dropped before removeDatabase because Qt warns about removing a connection
    // that a QSqlDatabase still refers to.
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    m_connectionName.clear();
}

bool SqliteStore::isOpen() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_database.isOpen();
}

QString SqliteStore::path() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_path;
}

// Takes no lock; the query runs on whatever connection is current when it executes.
QSqlQuery SqliteStore::query() {
    return QSqlQuery(m_database);
}

// Takes no lock, so the caller must hold m_mutex. It logs the refused statement so that failures
// after an unsuccessful open show which statement was skipped.
bool SqliteStore::usable(const QString& statement) const {
    if (m_database.isOpen()) {
        return true;
    }
    RDLOG("database %s is not open (it could not be opened or read); not run: %s\n", qPrintable(m_path),
          qPrintable(statement));
    return false;
}

// The caller must hold m_mutex; open and upgradeTable call this inside their own locked sections.
bool SqliteStore::execLocked(const QString& statement) {
    if (!usable(statement)) {
        return false;
    }
    QSqlQuery query(m_database);
    if (!query.exec(statement)) {
        RDLOG("exec %serror, %s\n", qPrintable(statement), qPrintable(query.lastError().text()));
        return false;
    }
    return true;
}

bool SqliteStore::exec(const QString& statement) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return execLocked(statement);
}

// Each binding pairs a placeholder name with its value. insertId is written only on success.
bool SqliteStore::execPrepared(const QString& statement, const Bindings& bindings, QVariant* insertId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!usable(statement)) {
        return false;
    }
    QSqlQuery query(m_database);
    bool ok = query.prepare(statement);
    if (ok) {
        for (const auto& binding : bindings) {
            query.bindValue(binding.first, binding.second);
        }
        ok = query.exec();
    }
    if (!ok) {
        RDLOG("%s, exec error %s\n", qPrintable(statement), qPrintable(query.lastError().text()));
        return false;
    }
    if (insertId) {
        *insertId = query.lastInsertId();
    }
    return true;
}

// *ok stays false when the connection is closed or prepare/exec fails. An empty list with *ok true
// means the query matched no rows.
QList<QVariantMap> SqliteStore::select(const QString& statement, const Bindings& bindings, bool* ok) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (ok) {
        *ok = false;
    }
    if (!usable(statement)) {
        return {};
    }
    QSqlQuery query(m_database);
    bool done = query.prepare(statement);
    if (done) {
        for (const auto& binding : bindings) {
            query.bindValue(binding.first, binding.second);
        }
        done = query.exec();
    }
    if (ok) {
        *ok = done;
    }
    if (!done) {
        RDLOG("%s, exec error %s\n", qPrintable(statement), qPrintable(query.lastError().text()));
        return {};
    }
    return readRows(query);
}

QList<QVariantMap> SqliteStore::selectAll(const QString& table, bool* ok) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The table name is spliced into the text because SQL placeholders cannot stand for
    // identifiers.
    const QString statement = QStringLiteral("select * from %1").arg(table);
    if (ok) {
        *ok = false;
    }
    if (!usable(statement)) {
        return {};
    }
    QSqlQuery query(m_database);
    const bool done = query.exec(statement);
    if (ok) {
        *ok = done;
    }
    return done ? readRows(query) : QList<QVariantMap>();
}

QStringList SqliteStore::columns(const QString& table) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    QStringList names;
    if (!m_database.isOpen()) {
        return names;
    }
    QSqlQuery query(m_database);
    // table_info gives one row per column and no rows for an unknown table, so an empty list also
    // means the table does not exist.
    if (query.exec(QStringLiteral("PRAGMA table_info(%1);").arg(table))) {
        while (query.next()) {
            names.append(query.value(QStringLiteral("name")).toString());
        }
    }
    return names;
}

bool SqliteStore::tableExists(const QString& table) {
    bool ok = false;
    const auto rows =
        select(QStringLiteral("select name from sqlite_master where type='table' and name=:name"),
               {{QStringLiteral(":name"), table}}, &ok);
    return ok && !rows.isEmpty();
}

QString SqliteStore::version(const QString& table) {
    bool ok = false;
    const auto rows = select(QStringLiteral("select * from Version where name=:name"),
                             {{QStringLiteral(":name"), table}}, &ok);
    // Empty when there is no Version row for the table or the read fails. With several rows under
    // the same name, the first one returned is used.
    return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("version")).toString();
}

bool SqliteStore::insertVersion(const QString& table, const QString& version) {
    return execPrepared(QStringLiteral("insert into Version(name, version) values(:name, :version);"),
                        {{QStringLiteral(":name"), table}, {QStringLiteral(":version"), version}});
}

bool SqliteStore::updateVersion(const QString& table, const QString& version) {
    return execPrepared(QStringLiteral("update Version set version=:version where name=:name"),
                        {{QStringLiteral(":version"), version}, {QStringLiteral(":name"), table}});
}

// An empty version sorts before any other: ("", "1") gives -1 and ("", "") gives 0. Dotted parts
// compare as numbers when both parse and as case-sensitive text otherwise, and missing parts count
// as "0". So "1.2" equals "1.2.0", "1.10" is above "1.9", and "1.a" is below "1.b".
int SqliteStore::compareVersions(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) {
        return (a.isEmpty() ? 0 : 1) - (b.isEmpty() ? 0 : 1);
    }
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (int i = 0; i < std::max(left.size(), right.size()); ++i) {
        const QString x = left.value(i, QStringLiteral("0"));
        const QString y = right.value(i, QStringLiteral("0"));
        if (isNumber(x) && isNumber(y)) {
            const qlonglong difference = x.toLongLong() - y.toLongLong();
            if (difference != 0) {
                return difference < 0 ? -1 : 1;
            }
        } else if (const int order = QString::compare(x, y, Qt::CaseSensitive); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}

// Columns come from the table as it is now: row keys with no column are ignored, and columns
// missing from a row get null. It stops at the first failing row, and earlier rows stay inserted
// unless the caller rolls back.
bool SqliteStore::insertRows(const QString& table, const QList<QVariantMap>& rows) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const QStringList names = columns(table);
    if (names.isEmpty()) {
        return false;
    }
    QStringList placeholders;
    for (const QString& name : names) {
        placeholders.append(QLatin1Char(':') + name);
    }
    const QString statement =
        QStringLiteral("insert into %1(%2) values(%3);")
            .arg(table, names.join(QLatin1Char(',')), placeholders.join(QLatin1Char(',')));
    for (const QVariantMap& row : rows) {
        QSqlQuery query(m_database);
        bool ok = query.prepare(statement);
        if (ok) {
            for (const QString& name : names) {
                query.bindValue(QLatin1Char(':') + name, row.value(name));  // a column the row lacks: null
            }
            ok = query.exec();
        }
        if (!ok) {
            RDLOG("%s, exec error %s\n", qPrintable(statement), qPrintable(query.lastError().text()));
            return false;
        }
    }
    return true;
}

// Returns true only when the table was rebuilt. A stored version equal to or newer than the
// requested one, or any failure, returns false; after a failure, the rollback leaves the old table
// and version in place. A table with no Version row has "" stored, which is older than any
// version, so it is always rebuilt.
bool SqliteStore::upgradeTable(const QString& table, const QString& version, const QString& createStatement) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const QString stored = this->version(table);
    if (compareVersions(stored, version) >= 0) {
        return false;
    }
    if (!m_database.transaction()) {
        RDLOG("upgrade %s: no transaction, %s\n", qPrintable(table),
              qPrintable(m_database.lastError().text()));
        return false;
    }
    const auto fail = [&](const char* step) {
        RDLOG("upgrade %s from \"%s\" to %s failed at %s; nothing changed\n", qPrintable(table),
              qPrintable(stored), qPrintable(version), step);
        m_database.rollback();
        return false;
    };
    const bool exists = tableExists(table);
    bool ok = true;
    // When the table does not exist, ok stays true and there are no rows to carry over.
    const QList<QVariantMap> rows = exists ? selectAll(table, &ok) : QList<QVariantMap>();
    if (!ok) {
        return fail("reading the rows");
    }
    if (exists && !execLocked(QStringLiteral("drop table %1").arg(table))) {
        return fail("drop");
    }
    if (!execLocked(createStatement)) {
        return fail("create");
    }
    if (!insertRows(table, rows)) {
        return fail("copying the rows");
    }
    // The first upgrade of a table has no Version row yet, so the version is inserted instead of
    // updated.
    const bool hasRow =
        !select(QStringLiteral("select id from Version where name=:name"), {{QStringLiteral(":name"), table}})
             .isEmpty();
    if (!(hasRow ? updateVersion(table, version) : insertVersion(table, version))) {
        return fail("recording the version");
    }
    if (!m_database.commit()) {
        return fail("commit");
    }
    RDLOG("table %s upgraded from \"%s\" to %s with %lld rows\n", qPrintable(table), qPrintable(stored),
          qPrintable(version), static_cast<long long>(rows.size()));
    return true;
}
