#include "web/auth/WebSessions.h"

#include "web/auth/WebPassword.h"

namespace {
constexpr int kIdBytes = 32;
constexpr int kIdLength = 43;  // base64 of 32 bytes without padding
}  // namespace

WebSessions::WebSessions(Limits limits) : m_limits(limits) {}

bool WebSessions::isWellFormed(QByteArrayView id) {
    if (id.size() != kIdLength) {
        return false;
    }
    for (const char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool WebSessions::expired(const WebSession& session, qint64 nowMs) const {
    return nowMs - session.lastSeenMs > m_limits.idleMs || nowMs - session.createdMs > m_limits.maxAgeMs;
}

void WebSessions::dropExpired(qint64 nowMs) {
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        it = expired(it.value(), nowMs) ? m_sessions.erase(it) : std::next(it);
    }
}

void WebSessions::dropOldest(const QString& account) {
    auto oldest = m_sessions.end();
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if ((account.isEmpty() || it->account == account) &&
            (oldest == m_sessions.end() || it->lastSeenMs < oldest->lastSeenMs)) {
            oldest = it;
        }
    }
    if (oldest != m_sessions.end()) {
        m_sessions.erase(oldest);
    }
}

QByteArray WebSessions::create(const WebSession& session, qint64 nowMs) {
    const QByteArray id = WebPassword::randomToken(kIdBytes);
    if (id.size() != kIdLength) {
        return {};
    }
    QMutexLocker lock(&m_mutex);
    dropExpired(nowMs);
    int mine = 0;
    for (const WebSession& other : std::as_const(m_sessions)) {
        mine += other.account == session.account ? 1 : 0;
    }
    if (mine >= m_limits.maxPerAccount) {
        dropOldest(session.account);
    }
    if (m_sessions.size() >= m_limits.maxSessions) {
        dropOldest({});
    }
    WebSession stored = session;
    stored.createdMs = nowMs;
    stored.lastSeenMs = nowMs;
    stored.key = WebPassword::digest(id);
    m_sessions.insert(stored.key, stored);
    return id;
}

std::optional<WebSession> WebSessions::find(QByteArrayView id, qint64 nowMs, bool touch) {
    if (!isWellFormed(id)) {
        return std::nullopt;
    }
    const QByteArray key = WebPassword::digest(id);
    QMutexLocker lock(&m_mutex);
    auto it = m_sessions.find(key);
    if (it == m_sessions.end()) {
        return std::nullopt;
    }
    if (expired(it.value(), nowMs)) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    if (touch) {
        it->lastSeenMs = nowMs;
    }
    return it.value();
}

std::optional<WebSession> WebSessions::findByKey(const QByteArray& key, qint64 nowMs) {
    QMutexLocker lock(&m_mutex);
    auto it = m_sessions.find(key);
    if (it == m_sessions.end() || expired(it.value(), nowMs)) {
        return std::nullopt;
    }
    return it.value();
}

void WebSessions::remove(QByteArrayView id) {
    if (!isWellFormed(id)) {
        return;
    }
    removeByKey(WebPassword::digest(id));
}

void WebSessions::removeByKey(const QByteArray& key) {
    QMutexLocker lock(&m_mutex);
    m_sessions.remove(key);
}

int WebSessions::removeAccount(const QString& account, const QByteArray& keepKey) {
    QMutexLocker lock(&m_mutex);
    int removed = 0;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->account == account && it.key() != keepKey) {
            it = m_sessions.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

void WebSessions::setRole(const QString& account, WebRole role) {
    QMutexLocker lock(&m_mutex);
    for (WebSession& session : m_sessions) {
        if (session.account == account) {
            session.role = role;
        }
    }
}

int WebSessions::count() {
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_sessions.size());
}
