#pragma once
// Slows down guessing of passwords: after a few failed tries, per account name, per client address
// (IPv6 by its /64) and per session (its current-password check), each further try must wait,
// doubling up to a ceiling. A try is counted before its password is hashed, so that parallel tries
// cannot all pass; a right password gives its count back. Failures are remembered for a day, far
// longer than the longest wait, so a wait that ends gives no free tries. A client that signed in to
// an account before (same address, or holding one of its sessions) is spared that account's wait,
// so that strangers cannot lock the real user out. The tables are bounded and never drop an entry
// that makes someone wait: when one is full of those, new clients wait too.
// Any thread (one mutex). Times are milliseconds of a monotonic clock, given by the caller.

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

class WebSignInThrottle {
public:
    struct Limits {
        int freeFailures = 5;  // failures before any wait
        qint64 maxWaitMs = 15 * 60 * 1000;
        qint64 forgetMs = 24 * 60 * 60 * 1000;  // a key without failures for this long starts afresh
        int maxEntries = 4096;                  // per table
    };
    explicit WebSignInThrottle(Limits limits);
    WebSignInThrottle() : WebSignInThrottle(Limits{}) {}

    // Counts a try of account from address as failed before its password is checked; 0 when it may
    // go ahead, else the milliseconds to wait (nothing counted then). holdsSession: the client holds a
    // live session of that account.
    qint64 reserve(const QString& account, const QString& address, qint64 nowMs, bool holdsSession = false);
    // The reserved try was not made after all (the workers were busy): its count is given back.
    void cancel(const QString& account, const QString& address);
    // The reserved try was right: the account's failures end, the address gets its count back and is
    // remembered as one that signs in to this account.
    void succeeded(const QString& account, const QString& address, qint64 nowMs);
    // The same for the current-password check of a signed-in session (by its key).
    qint64 reserveSession(const QByteArray& sessionKey, qint64 nowMs);
    void sessionSucceeded(const QByteArray& sessionKey);

    // Milliseconds until account may be tried from address, without counting anything.
    qint64 waitMs(const QString& account, const QString& address, qint64 nowMs, bool holdsSession = false);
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
    qint64 waitLocked(const QString& account, const QString& address, qint64 nowMs, bool spared) const;
    qint64 waitIn(const Table& table, const QString& key, qint64 nowMs) const;
    // 0 when key has or can get a place in table; else how long until a place frees.
    qint64 roomIn(Table& table, const QString& key, qint64 nowMs);
    void count(Table& table, const QString& key, qint64 nowMs);
    void giveBack(Table& table, const QString& key);
    bool spared(const QString& accountKey, const QString& addressKey, bool holdsSession) const;

    Limits m_limits;
    QMutex m_mutex;
    Table m_accounts;
    Table m_addresses;
    Table m_sessions;
    QHash<QString, qint64> m_known;  // "account\naddress" -> last sign-in
};
