#pragma once
// A small SQLite store on a Qt SQL connection: statements, a Version table with one schema version
// per table, and a table upgrade that re-creates a table and copies its rows (ids kept) in one
// transaction.
// Threads: every public operation takes the object's mutex, so any thread may call them; open and
// close on the owner's thread.

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <mutex>

class QSqlQuery;

class SqliteStore {
public:
    using Bindings = QList<QPair<QString, QVariant>>;

    SqliteStore();
    virtual ~SqliteStore();  // closes the connection
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // Opens (creating if needed) the SQLite file under connectionName and makes sure the Version table
    // exists. False, with the reason logged, when the file cannot be opened or is not a database.
    bool open(const QString& path, const QString& connectionName);
    void close();
    bool isOpen() const;
    QString path() const;
    // When another file has taken the place of the open one (a rename over it: restored from a backup,
    // written by configuration management), closes the old file and opens the new one; when the last
    // open failed (the file was unreadable, or half copied), opens the file again. True when it
    // tried (whether or not the file opened: isOpen says). A path with no file keeps the old one.
    bool reopenIfNeeded();

    // Statements on a database that is not open (never opened, or its last open failed) fail and log
    // that it is not open.
    // Runs one statement; false with the statement and error logged.
    bool exec(const QString& statement);
    // Prepares statement, binds the named values and runs it. *insertId gets the new row id.
    bool execPrepared(const QString& statement, const Bindings& bindings, QVariant* insertId = nullptr);
    // Rows of "select * from table" as column -> value maps; *ok false when the query failed.
    QList<QVariantMap> selectAll(const QString& table, bool* ok = nullptr);
    // Rows of a prepared select.
    QList<QVariantMap> select(const QString& statement, const Bindings& bindings, bool* ok = nullptr);
    QStringList columns(const QString& table);
    bool tableExists(const QString& table);

    // Schema version of table in the Version table; empty when there is none.
    QString version(const QString& table);
    bool insertVersion(const QString& table, const QString& version);
    bool updateVersion(const QString& table, const QString& version);
    // Dotted versions part by part (numerically where both parts are numbers, missing parts count as
    // 0); an empty version is older than any other. Negative, 0 or positive like strcmp.
    static int compareVersions(const QString& a, const QString& b);
    // When the stored version of table is older than version: in one transaction, keep the rows, drop
    // the table, run createStatement, put the rows back with their ids and record the version. Any
    // failure rolls everything back (rows and version untouched). False when nothing was upgraded.
    bool upgradeTable(const QString& table, const QString& version, const QString& createStatement);
    // Inserts rows (column -> value, ids included) into table; stops at the first failing row.
    bool insertRows(const QString& table, const QList<QVariantMap>& rows);

protected:
    // A query on the connection; hold mutex() while using it.
    QSqlQuery query();
    std::recursive_mutex& mutex() { return m_mutex; }

private:
    bool execLocked(const QString& statement);
    // The connection is open; otherwise logs that statement was not run. Under the mutex.
    bool usable(const QString& statement) const;

    mutable std::recursive_mutex m_mutex;
    QSqlDatabase m_database;
    QString m_connectionName;
    QString m_path;
    QString m_openedAs;         // the connection name of the last open, kept across a failed reopen
    QByteArray m_fileIdentity;  // of the file the last open found at m_path
};
