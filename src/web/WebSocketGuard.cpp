#include "web/WebSocketGuard.h"

#include <pthread.h>
#include <QString>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/RDLog.h"

namespace {
class GuardedSocket;
}

// What the guarded sockets and the checking thread share; outlives the guard while sockets hold it.
struct WebSocketGuard::Shared {
    Check check;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::weak_ptr<GuardedSocket>> sockets;
    bool stop = false;
};

namespace {

class GuardedSocket : public WebSocketHandler, public std::enable_shared_from_this<GuardedSocket> {
public:
    GuardedSocket(std::shared_ptr<WebSocketGuard::Shared> shared, const WebSession& session, std::string path,
                  std::shared_ptr<WebSocketHandler> inner, std::string farewell)
        : m_shared(std::move(shared)),
          m_key(session.key),
          m_account(session.account),
          m_role(session.role),
          m_path(std::move(path)),
          m_inner(std::move(inner)),
          m_farewell(std::move(farewell)) {}

    size_t maxMessageBytes() const override { return m_inner->maxMessageBytes(); }
    int maxMessagesPerSecond() const override { return m_inner->maxMessagesPerSecond(); }
    size_t maxQueuedBytes() const override { return m_inner->maxQueuedBytes(); }

    void opened(std::shared_ptr<WebSocketPeer> peer) override {
        {
            std::lock_guard lock(m_mutex);
            m_peer = peer;
        }
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->sockets.push_back(weak_from_this());
        }
        m_shared->wake.notify_all();
        m_inner->opened(std::move(peer));
    }

    void received(std::string message, bool binary) override {
        // Text carries the requests (a talk's start, following the log); audio frames need no check.
        if (!binary && !stillAllowed()) {
            return;
        }
        m_inner->received(std::move(message), binary);
    }

    void closed() override {
        {
            std::lock_guard lock(m_shared->mutex);
            std::erase_if(m_shared->sockets, [this](const std::weak_ptr<GuardedSocket>& socket) {
                const std::shared_ptr<GuardedSocket> held = socket.lock();
                return !held || held.get() == this;
            });
        }
        m_inner->closed();
    }

    // False, and the socket closed, when its session no longer allows it. Any thread.
    bool stillAllowed() {
        if (m_ended.load()) {
            return false;
        }
        const std::optional<WebSession> session = m_shared->check(m_key);
        if (!session) {
            end("the session has ended");
            return false;
        }
        if (session->role < m_role) {
            end("the account's role has changed");
            return false;
        }
        return true;
    }

private:
    void end(const char* reason) {
        if (m_ended.exchange(true)) {
            return;
        }
        std::shared_ptr<WebSocketPeer> peer;
        {
            std::lock_guard lock(m_mutex);
            peer = m_peer;
        }
        if (!peer) {
            return;
        }
        RDLOG("web: %s WebSocket of %s from %s closed: %s\n", m_path.c_str(),
              logSafeText(m_account).constData(), peer->address().c_str(), reason);
        if (!m_farewell.empty()) {
            peer->send(m_farewell);
        }
        peer->close(1008, reason);
    }

    const std::shared_ptr<WebSocketGuard::Shared> m_shared;
    const QByteArray m_key;
    const QString m_account;
    const WebRole m_role;
    const std::string m_path;
    const std::shared_ptr<WebSocketHandler> m_inner;
    const std::string m_farewell;
    std::atomic_bool m_ended{false};
    std::mutex m_mutex;
    std::shared_ptr<WebSocketPeer> m_peer;
};

void checkEverySecond(WebSocketGuard::Shared& shared) {
    std::unique_lock lock(shared.mutex);
    while (!shared.stop) {
        if (shared.sockets.empty()) {
            shared.wake.wait(lock, [&shared] { return shared.stop || !shared.sockets.empty(); });
            continue;
        }
        shared.wake.wait_for(lock, std::chrono::milliseconds(WebSocketGuard::kCheckIntervalMs),
                             [&shared] { return shared.stop; });
        std::vector<std::shared_ptr<GuardedSocket>> sockets;
        for (const std::weak_ptr<GuardedSocket>& socket : shared.sockets) {
            if (std::shared_ptr<GuardedSocket> held = socket.lock()) {
                sockets.push_back(std::move(held));
            }
        }
        lock.unlock();
        for (const std::shared_ptr<GuardedSocket>& socket : sockets) {
            socket->stillAllowed();
        }
        lock.lock();
    }
}

}  // namespace

WebSocketGuard::WebSocketGuard(Check check) : m_shared(std::make_shared<Shared>()) {
    m_shared->check = std::move(check);
    m_thread = std::thread([shared = m_shared] {
        pthread_setname_np(pthread_self(), "web-guard");
        checkEverySecond(*shared);
    });
}

WebSocketGuard::~WebSocketGuard() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
    m_thread.join();
}

std::shared_ptr<WebSocketHandler> WebSocketGuard::guard(const WebSession& session, const std::string& path,
                                                        std::shared_ptr<WebSocketHandler> inner,
                                                        std::string farewell) {
    return std::make_shared<GuardedSocket>(m_shared, session, path, std::move(inner), std::move(farewell));
}

int WebSocketGuard::open() const {
    std::lock_guard lock(m_shared->mutex);
    return static_cast<int>(m_shared->sockets.size());
}
