#include "web/WebPushHub.h"

#include <pthread.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cmath>

#include "core/RDLog.h"
#include "web/WebApp.h"
#include "web/WebLogTail.h"

// The live states as last read from the backend, shared with the job that reads them.
struct WebPushHub::Snapshot {
    std::mutex mutex;
    QHash<int, QByteArray> zones;  // id -> compact JSON of {"id", "runState", "levels"}
    quint64 serial = 0;
    bool pending = false;
    std::atomic_bool alive{true};
};

// One open page. Push state is guarded by the hub's mutex.
class WebPushClient : public WebSocketHandler {
public:
    WebPushClient(WebPushHub* hub, WebSession session, QString address)
        : m_hub(hub), session(std::move(session)), address(std::move(address)) {}

    void opened(std::shared_ptr<WebSocketPeer> socket) override {
        std::lock_guard lock(m_hub->m_mutex);
        peer = std::move(socket);
        m_hub->m_wake.notify_all();
    }
    void received(std::string message, bool binary) override {
        const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(message)).object();
        std::lock_guard lock(m_hub->m_mutex);
        if (binary) {
            return;
        }
        if (request.value("follow").toString() == "log" && session.role == WebRole::Admin) {
            followLog = true;
            // From where the page's last read ended, so that no line falls between; else from the end.
            const double from = request.value("from").toDouble(-1);
            logOffset = from >= 0 && from < 1e15 ? static_cast<qint64>(from) : -1;
        } else if (request.value("unfollow").toString() == "log") {
            followLog = false;
        }
    }
    void closed() override { m_hub->remove(this); }

    WebPushHub* m_hub;
    WebSession session;
    QString address;
    std::shared_ptr<WebSocketPeer> peer;
    QHash<int, QByteArray> sent;  // what the page has of each zone
    quint64 sentSerial = 0;
    bool listChanged = false;
    bool followLog = false;
    qint64 logOffset = -1;
    bool ended = false;
};

namespace {

// Levels to two decimals: the meter shows no more, and unchanged values are not sent again. What a
// zone plays goes to every page: a stream's URL without its credentials.
QByteArray compactState(QJsonObject state) {
    QJsonObject levels = state.value("levels").toObject();
    if (levels.contains("source")) {
        levels.insert("source", WebApp::withoutCredentials(levels.value("source").toString()));
    }
    for (const char* name : {"peak", "rms"}) {
        if (levels.contains(name)) {
            levels.insert(name, std::round(levels.value(name).toDouble() * 100.0) / 100.0);
        }
    }
    if (!levels.isEmpty()) {
        state.insert("levels", levels);
    }
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

}  // namespace

WebPushHub::WebPushHub(WebZoneBackend& backend,
                       std::function<std::optional<WebSession>(const QByteArray&)> validate)
    : m_backend(backend), m_validate(std::move(validate)), m_snapshot(std::make_shared<Snapshot>()) {
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "web-push");
        run();
    });
}

WebPushHub::~WebPushHub() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        for (const auto& client : m_clients) {
            if (client->peer) {
                client->peer->close(1001, "the service stops");
            }
        }
    }
    m_wake.notify_all();
    m_thread.join();
    m_snapshot->alive = false;
}

std::shared_ptr<WebSocketHandler> WebPushHub::connect(const WebSession& session, const QString& address) {
    std::lock_guard lock(m_mutex);
    int open = 0;
    for (const auto& client : m_clients) {
        open += client->session.key == session.key ? 1 : 0;
    }
    if (open >= kMaxSocketsPerSession) {
        return nullptr;
    }
    auto client = std::make_shared<WebPushClient>(this, session, address);
    m_clients.push_back(client);
    return client;
}

void WebPushHub::remove(WebPushClient* client) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_clients, [client](const auto& candidate) { return candidate.get() == client; });
}

void WebPushHub::zonesChanged() {
    std::lock_guard lock(m_mutex);
    for (const auto& client : m_clients) {
        client->listChanged = true;
    }
}

int WebPushHub::clients() {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_clients.size());
}

void WebPushHub::requestSnapshot() {
    {
        std::lock_guard lock(m_snapshot->mutex);
        if (m_snapshot->pending) {
            return;  // the zones' thread has not answered the last one yet
        }
        m_snapshot->pending = true;
    }
    m_backend.post([snapshot = m_snapshot, backend = &m_backend] {
        QHash<int, QByteArray> zones;
        if (snapshot->alive) {
            for (const QJsonValue& value : backend->liveStates()) {
                const QJsonObject state = value.toObject();
                zones.insert(state.value("id").toInt(), compactState(state));
            }
        }
        std::lock_guard lock(snapshot->mutex);
        snapshot->zones = std::move(zones);
        snapshot->serial += 1;
        snapshot->pending = false;
    });
}

void WebPushHub::run() {
    int tick = 0;
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_clients.empty()) {
            m_wake.wait(lock, [this] { return m_stop || !m_clients.empty(); });
            continue;
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return m_stop; });
        if (m_stop) {
            break;
        }
        lock.unlock();
        requestSnapshot();
        QHash<int, QByteArray> zones;
        quint64 serial = 0;
        {
            std::lock_guard snapshotLock(m_snapshot->mutex);
            zones = m_snapshot->zones;
            serial = m_snapshot->serial;
        }
        lock.lock();
        const bool logTick = ++tick % kLogEveryTicks == 0;
        const std::vector<std::shared_ptr<WebPushClient>> clients = m_clients;
        for (const auto& client : clients) {
            push(*client, zones, serial, logTick);
        }
    }
}

void WebPushHub::push(WebPushClient& client, const QHash<int, QByteArray>& zones, quint64 serial,
                      bool logTick) {
    if (!client.peer || client.ended || client.peer->queuedBytes() > kMaxQueuedBytes) {
        return;
    }
    const std::optional<WebSession> session = m_validate(client.session.key);
    if (!session) {
        client.ended = true;
        client.peer->send(R"({"type":"signedOut"})");
        client.peer->close(1008, "signed out");
        return;
    }
    client.session.role = session->role;
    if (client.listChanged) {
        client.listChanged = false;
        client.peer->send(R"({"type":"list"})");
    }
    if (serial != client.sentSerial && serial > 0) {
        QByteArray changed;
        for (auto it = zones.begin(); it != zones.end(); ++it) {
            if (client.sent.value(it.key()) != it.value()) {
                changed += (changed.isEmpty() ? "" : ",") + it.value();
            }
        }
        QByteArray removed;
        for (auto it = client.sent.begin(); it != client.sent.end(); ++it) {
            if (!zones.contains(it.key())) {
                removed += (removed.isEmpty() ? "" : ",") + QByteArray::number(it.key());
            }
        }
        const bool first = client.sentSerial == 0;
        if (first || !changed.isEmpty() || !removed.isEmpty()) {
            const QByteArray message = R"({"type":"zones","full":)" + QByteArray(first ? "true" : "false") +
                                       R"(,"zones":[)" + changed + R"(],"removed":[)" + removed + "]}";
            if (!client.peer->send(message.toStdString())) {
                return;  // the page is behind: it gets all of it next time
            }
            client.sent = zones;
        }
        client.sentSerial = serial;
    }
    if (logTick && client.followLog && client.session.role == WebRole::Admin) {
        const QString path = m_backend.logFilePath();
        if (client.logOffset < 0) {
            client.logOffset = WebLogTail::last(path, 1).end;
            return;
        }
        const WebLogTail::Chunk chunk = WebLogTail::since(path, client.logOffset);
        client.logOffset = chunk.end;
        if (!chunk.lines.isEmpty()) {
            const QJsonObject message{
                {"type", "log"}, {"lines", QJsonArray::fromStringList(chunk.lines)}, {"end", chunk.end}};
            client.peer->send(QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString());
        }
    }
}
