#pragma once
// Signed-in sessions of the web interface: random ids (256 bits from libsodium) kept only as keyed
// digests, an idle time-out and a longest life, a bounded table (the oldest session goes first).
// Any thread (one mutex). Times are milliseconds of a monotonic clock, given by the caller.

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <optional>

#include "web/auth/WebUserStore.h"

struct WebSession {
    QString account;
    WebRole role = WebRole::Operator;
    QByteArray passwordStamp;  // digest of the password hash it signed in with: a new password ends it
    QString address;           // where it signed in from
    bool mustChangePassword = false;  // the account's: nothing but a new password until then
    qint64 createdMs = 0;
    qint64 lastSeenMs = 0;
    QByteArray key;  // digest of the id: what other parts name the session by (never the id itself)
};

class WebSessions {
public:
    struct Limits {
        int maxSessions = 1000;
        int maxPerAccount = 20;
        qint64 idleMs = 30 * 60 * 1000;
        qint64 maxAgeMs = 12 * 60 * 60 * 1000;
    };
    explicit WebSessions(Limits limits);
    WebSessions() : WebSessions(Limits{}) {}

    // A new session for what session describes; returns its id (the cookie's value), empty on failure.
    QByteArray create(const WebSession& session, qint64 nowMs);
    // The live session of id (the cookie's value); refreshes its idle time when touch.
    std::optional<WebSession> find(QByteArrayView id, qint64 nowMs, bool touch);
    // The live session with that key (WebSession::key), without refreshing it.
    std::optional<WebSession> findByKey(const QByteArray& key, qint64 nowMs);
    void remove(QByteArrayView id);
    void removeByKey(const QByteArray& key);
    // Ends every session of account but the one with keepKey; returns how many ended.
    int removeAccount(const QString& account, const QByteArray& keepKey = {});
    void setRole(const QString& account, WebRole role);
    int count();

    // Well-formed session ids only ever reach the table: 43 URL-safe base64 characters.
    static bool isWellFormed(QByteArrayView id);

private:
    bool expired(const WebSession& session, qint64 nowMs) const;
    void dropExpired(qint64 nowMs);
    void dropOldest(const QString& account);

    Limits m_limits;
    QMutex m_mutex;
    QHash<QByteArray, WebSession> m_sessions;  // by key
};
