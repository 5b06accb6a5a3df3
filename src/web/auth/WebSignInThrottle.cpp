#include "web/auth/WebSignInThrottle.h"

#include <QHostAddress>
#include <algorithm>

namespace {

// Account keys ignore case and stay short whatever a client sends as a name.
QString accountKey(const QString& account) {
    return account.left(64).toCaseFolded();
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

qint64 WebSignInThrottle::waitMs(const QString& account, const QString& address, qint64 nowMs) {
    QMutexLocker lock(&m_mutex);
    return std::max(waitIn(m_accounts, accountKey(account), nowMs),
                    waitIn(m_addresses, addressKey(address), nowMs));
}

void WebSignInThrottle::makeRoom(Table& table, qint64 nowMs) {
    for (auto it = table.begin(); it != table.end();) {
        const bool forgotten = nowMs - it->lastFailureMs > m_limits.forgetMs && it->blockedUntilMs <= nowMs;
        it = forgotten ? table.erase(it) : std::next(it);
    }
    while (table.size() >= m_limits.maxEntries) {
        auto oldest = std::min_element(table.begin(), table.end(), [](const Entry& a, const Entry& b) {
            return a.lastFailureMs < b.lastFailureMs;
        });
        table.erase(oldest);
    }
}

void WebSignInThrottle::count(Table& table, const QString& key, qint64 nowMs) {
    auto it = table.find(key);
    if (it == table.end()) {
        if (table.size() >= m_limits.maxEntries) {
            makeRoom(table, nowMs);
        }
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

void WebSignInThrottle::failed(const QString& account, const QString& address, qint64 nowMs) {
    QMutexLocker lock(&m_mutex);
    count(m_accounts, accountKey(account), nowMs);
    count(m_addresses, addressKey(address), nowMs);
}

void WebSignInThrottle::succeeded(const QString& account) {
    QMutexLocker lock(&m_mutex);
    m_accounts.remove(accountKey(account));
}

int WebSignInThrottle::entries() {
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_accounts.size() + m_addresses.size());
}
