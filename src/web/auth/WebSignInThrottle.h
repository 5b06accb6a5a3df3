#pragma once
// Slows down guessing of passwords: after a few failed sign-ins, per account name and per client
// address (IPv6 by its /64), each further try must wait, doubling up to a ceiling. Both tables are
// bounded; when full, the entries that matter least (forgotten, else the oldest) make room.
// Any thread (one mutex). Times are milliseconds of a monotonic clock, given by the caller.

#include <QHash>
#include <QMutex>
#include <QString>

class WebSignInThrottle {
public:
    struct Limits {
        int freeFailures = 5;  // failures before any wait
        qint64 maxWaitMs = 15 * 60 * 1000;
        qint64 forgetMs = 15 * 60 * 1000;  // a key without failures for this long starts afresh
        int maxEntries = 4096;             // per table
    };
    explicit WebSignInThrottle(Limits limits);
    WebSignInThrottle() : WebSignInThrottle(Limits{}) {}

    // Milliseconds until account may be tried from address; 0 when it may be tried now.
    qint64 waitMs(const QString& account, const QString& address, qint64 nowMs);
    void failed(const QString& account, const QString& address, qint64 nowMs);
    // A right password clears the account's failures (the address's fade with time).
    void succeeded(const QString& account);
    int entries();

    // The table key of an address: IPv4 as it is, IPv6 by its first 64 bits.
    static QString addressKey(const QString& address);

private:
    struct Entry {
        int failures = 0;
        qint64 lastFailureMs = 0;
        qint64 blockedUntilMs = 0;
    };
    using Table = QHash<QString, Entry>;
    qint64 waitIn(const Table& table, const QString& key, qint64 nowMs) const;
    void count(Table& table, const QString& key, qint64 nowMs);
    void makeRoom(Table& table, qint64 nowMs);

    Limits m_limits;
    QMutex m_mutex;
    Table m_accounts;
    Table m_addresses;
};
