#include "web/auth/WebSignInThrottle.h"

#include <QHostAddress>
#include <algorithm>

namespace {

// Account keys ignore case and stay short whatever a client sends as a name.
QString accountKey(const QString& account) {
    return account.left(64).toCaseFolded();
}

QString pairKey(const QString& accountKey, const QString& addressKey) {
    return accountKey + QLatin1Char('\n') + addressKey;
}

}  // namespace

WebSignInThrottle::WebSignInThrottle(Limits limits) : m_limits(limits) {}

QString WebSignInThrottle::addressKey(const QString& address) {
    QHostAddress host(address);
    bool isV4 = false;
    host.toIPv4Address(&isV4);
    if (host.isNull() || isV4) {
        return address.left(64);
    }
    Q_IPV6ADDR bytes = host.toIPv6Address();
    std::fill(bytes.c + 8, bytes.c + 16, 0);
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

qint64 WebSignInThrottle::waitIn(const Table& table, const QString& key, qint64 nowMs) const {
    const auto it = table.constFind(key);
    return it == table.constEnd() ? 0 : std::max<qint64>(0, it->blockedUntilMs - nowMs);
}

bool WebSignInThrottle::spared(const QString& accountKey, const QString& addressKey,
                               bool holdsSession) const {
    return holdsSession || m_known.contains(pairKey(accountKey, addressKey));
}

qint64 WebSignInThrottle::waitLocked(const QString& account, const QString& address, qint64 nowMs,
                                     bool holdsSession) const {
    const QString byAddress = addressKey(address);
    const QString byAccount = accountKey(account);
    const qint64 addressWait = waitIn(m_addresses, byAddress, nowMs);
    return spared(byAccount, byAddress, holdsSession)
               ? addressWait
               : std::max(addressWait, waitIn(m_accounts, byAccount, nowMs));
}

qint64 WebSignInThrottle::waitMs(const QString& account, const QString& address, qint64 nowMs,
                                 bool holdsSession) {
    QMutexLocker lock(&m_mutex);
    return waitLocked(account, address, nowMs, holdsSession);
}

qint64 WebSignInThrottle::roomIn(Table& table, const QString& key, qint64 nowMs) {
    if (table.contains(key) || table.size() < m_limits.maxEntries) {
        return 0;
    }
    // Forgotten entries go first, then the oldest that make nobody wait; entries that do stay.
    for (auto it = table.begin(); it != table.end();) {
        const bool forgotten = nowMs - it->lastFailureMs > m_limits.forgetMs && it->blockedUntilMs <= nowMs;
        it = forgotten ? table.erase(it) : std::next(it);
    }
    auto oldest = table.end();
    qint64 soonestEnd = m_limits.maxWaitMs;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->blockedUntilMs > nowMs) {
            soonestEnd = std::min(soonestEnd, it->blockedUntilMs - nowMs);
        } else if (oldest == table.end() || it->lastFailureMs < oldest->lastFailureMs) {
            oldest = it;
        }
    }
    if (table.size() < m_limits.maxEntries) {
        return 0;
    }
    if (oldest != table.end()) {
        table.erase(oldest);
        return 0;
    }
    return std::max<qint64>(1000, soonestEnd);  // full of waiting clients: newcomers wait as well
}

void WebSignInThrottle::count(Table& table, const QString& key, qint64 nowMs) {
    auto it = table.find(key);
    if (it == table.end()) {
        it = table.insert(key, Entry{});
    } else if (nowMs - it->lastFailureMs > m_limits.forgetMs) {
        *it = Entry{};
    }
    it->failures += 1;
    it->lastFailureMs = nowMs;
    const int over = it->failures - m_limits.freeFailures;
    if (over > 0) {
        // 1 s, 2 s, 4 s ... up to the ceiling.
        const qint64 wait =
            over >= 31 ? m_limits.maxWaitMs : std::min<qint64>(1000LL << (over - 1), m_limits.maxWaitMs);
        it->blockedUntilMs = nowMs + wait;
    }
}

void WebSignInThrottle::giveBack(Table& table, const QString& key) {
    auto it = table.find(key);
    if (it == table.end()) {
        return;
    }
    it->failures = std::max(0, it->failures - 1);
    if (it->failures <= m_limits.freeFailures) {
        it->blockedUntilMs = 0;  // the wait its own reservation began
    }
}

qint64 WebSignInThrottle::reserve(const QString& account, const QString& address, qint64 nowMs,
                                  bool holdsSession) {
    QMutexLocker lock(&m_mutex);
    if (const qint64 wait = waitLocked(account, address, nowMs, holdsSession); wait > 0) {
        return wait;
    }
    const QString byAccount = accountKey(account);
    const QString byAddress = addressKey(address);
    const qint64 full = std::max(roomIn(m_accounts, byAccount, nowMs), roomIn(m_addresses, byAddress, nowMs));
    if (full > 0) {
        return full;
    }
    count(m_accounts, byAccount, nowMs);
    count(m_addresses, byAddress, nowMs);
    return 0;
}

void WebSignInThrottle::cancel(const QString& account, const QString& address) {
    QMutexLocker lock(&m_mutex);
    giveBack(m_accounts, accountKey(account));
    giveBack(m_addresses, addressKey(address));
}

void WebSignInThrottle::succeeded(const QString& account, const QString& address, qint64 nowMs) {
    QMutexLocker lock(&m_mutex);
    const QString byAccount = accountKey(account);
    const QString byAddress = addressKey(address);
    m_accounts.remove(byAccount);
    giveBack(m_addresses, byAddress);
    const QString pair = pairKey(byAccount, byAddress);
    if (!m_known.contains(pair) && m_known.size() >= m_limits.maxEntries) {
        m_known.erase(std::min_element(m_known.begin(), m_known.end()));  // the longest unseen
    }
    m_known.insert(pair, nowMs);
}

qint64 WebSignInThrottle::reserveSession(const QByteArray& sessionKey, qint64 nowMs) {
    QMutexLocker lock(&m_mutex);
    const QString key = QString::fromLatin1(sessionKey.left(64));
    if (const qint64 wait = waitIn(m_sessions, key, nowMs); wait > 0) {
        return wait;
    }
    if (const qint64 full = roomIn(m_sessions, key, nowMs); full > 0) {
        return full;
    }
    count(m_sessions, key, nowMs);
    return 0;
}

void WebSignInThrottle::sessionSucceeded(const QByteArray& sessionKey) {
    QMutexLocker lock(&m_mutex);
    m_sessions.remove(QString::fromLatin1(sessionKey.left(64)));
}

int WebSignInThrottle::entries() {
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_accounts.size() + m_addresses.size() + m_sessions.size());
}
