#include "service/web/WebTalkService.h"

#include <QList>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/RDLog.h"
#include "core/ZoneIdList.h"
#include "media/LiveAudioInput.h"
#include "media/TalkControl.h"
#include "web/WebZoneBackend.h"
#include "web/auth/WebSessions.h"
#include "zones/manager/ZoneManager.h"
#include "zones/sources/ZoneLiveSource.h"

namespace {

class WebTalkChannel;

struct EndText {
    TalkControl::EndReason reason;
    QString message;
};

}  // namespace

// The zones' thread's side: the manager, the talks on the air and the timer that reads their levels
// and notices their end. reserve/release and post from any thread; the rest on the zones' thread.
class WebTalkService::Core : public std::enable_shared_from_this<WebTalkService::Core> {
public:
    Core(WebZoneBackend& backend, const Limits& limits) : m_backend(backend), m_limits(limits) {
        m_timer.setInterval(m_limits.levelIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    const Limits& limits() const { return m_limits; }
    void post(std::function<void(Core&)> job) {
        m_backend.post([weak = weak_from_this(), job = std::move(job)] {
            if (const std::shared_ptr<Core> core = weak.lock()) {
                job(*core);
            }
        });
    }
    // A place for one more talk; false when every place is taken.
    bool reserve() {
        int taken = m_reserved.load();
        do {
            if (taken >= m_limits.maxTalks) {
                return false;
            }
        } while (!m_reserved.compare_exchange_weak(taken, taken + 1));
        return true;
    }
    void release() { m_reserved.fetch_sub(1); }

    ZoneManager* manager() const { return m_manager; }
    void setManager(ZoneManager* manager) { m_manager = manager; }
    // The talk is on the air: its level and end are looked at on every tick.
    void watch(std::shared_ptr<WebTalkChannel> channel);
    void endAll();

private:
    void tick();

    WebZoneBackend& m_backend;
    const Limits m_limits;
    std::atomic<int> m_reserved{0};
    ZoneManager* m_manager = nullptr;
    QTimer m_timer;
    std::vector<std::shared_ptr<WebTalkChannel>> m_watched;
};

namespace {

// One talk socket. The I/O thread parses and pushes frames; starting, level and end run on the
// zones' thread. One mutex guards the state both share.
class WebTalkChannel : public WebSocketHandler, public std::enable_shared_from_this<WebTalkChannel> {
public:
    using Core = WebTalkService::Core;

    WebTalkChannel(const std::shared_ptr<Core>& core, QString account, bool admin)
        : m_core(core),
          m_maxMessagesPerSecond(core->limits().maxMessagesPerSecond),
          m_account(std::move(account)),
          m_admin(admin) {}

    // Text is at most TalkControl's 4096 bytes, a frame at most 12 + 3840.
    size_t maxMessageBytes() const override {
        return std::max(TalkControl::kMaxMessageBytes, TalkFrame::kMaxMessageBytes);
    }
    int maxMessagesPerSecond() const override { return m_maxMessagesPerSecond; }
    size_t maxQueuedBytes() const override { return 64 * 1024; }

    void opened(std::shared_ptr<WebSocketPeer> peer) override {
        std::lock_guard lock(m_mutex);
        m_origin = QString::fromStdString(peer->address());
        m_peer = std::move(peer);
    }

    void received(std::string message, bool binary) override {
        if (binary) {
            pushFrame(message);
            return;
        }
        const TalkControl::Message parsed = TalkControl::parse(QByteArray::fromStdString(message));
        switch (parsed.type) {
            case TalkControl::Message::Type::Invalid:
                send(TalkControl::refused(TalkControl::RefusalReason::BadRequest, parsed.error));
                break;
            case TalkControl::Message::Type::Stop:
                stop();
                break;
            case TalkControl::Message::Type::Start:
                start(parsed.start);
                break;
        }
    }

    void closed() override {
        std::shared_ptr<LiveAudioInput> input;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            input = m_input;
        }
        if (input) {
            input->abort();  // the zones' thread notices it and takes the talk off
        }
    }

    // Zones' thread: puts the pending start on the zones.
    void begin(Core& core) {
        ZoneLiveRequest request;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) {
                dropTalkLocked(core);
                return;
            }
            request.zoneIds = m_request.zones;
            request.owner = m_account;
            request.origin = m_origin;
            request.takeOver = m_request.takeOver;
            request.feed = m_feed;
            request.chime = chimeOf(m_request.chime);
            request.chimeName = m_request.chimeName;
        }
        ZoneManager* manager = core.manager();
        if (!manager) {
            refuse(core, TalkControl::RefusalReason::Unavailable,
                   QStringLiteral("The zones are not loaded yet."));
            return;
        }
        const ZoneLiveResult result = manager->liveVoices().begin(request);
        if (!result.ok()) {
            if (result.badChime) {
                refuse(core, TalkControl::RefusalReason::BadRequest, result.error);
            } else if (!result.unknownZoneIds.isEmpty()) {
                refuse(core, TalkControl::RefusalReason::UnknownZone, result.error, result.unknownZoneIds);
            } else if (!result.busyZoneIds.isEmpty()) {
                refuse(core, TalkControl::RefusalReason::Busy, result.error, result.busyZoneIds, m_admin);
            } else {
                refuse(core, TalkControl::RefusalReason::Unavailable, result.error);
            }
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_token = result.token;
            m_zones = result.zoneIds;
            m_state = State::Talking;
            sendLocked(TalkControl::accepted(result.zoneIds, m_request.format,
                                             LiveAudioInput::Options().targetMs, result.chimeMs));
        }
        core.watch(shared_from_this());  // a socket closed meanwhile is noticed on the next tick
    }

    // Zones' thread: sends the level, or ends the talk and says why. False once it has ended.
    bool poll(Core& core, int64_t nowUs) {
        std::shared_ptr<LiveAudioInput> input;
        std::shared_ptr<ZoneLiveFeed> feed;
        {
            std::lock_guard lock(m_mutex);
            input = m_input;
            feed = m_feed;
        }
        if (!input || !feed) {
            return false;
        }
        const bool inputEnded = input->isEnded(nowUs);
        const ZoneLiveFeed::EndCause cause = feed->endCause();
        if (!inputEnded && cause == ZoneLiveFeed::EndCause::None) {
            send(TalkControl::level(input->takeLevel()));
            return true;
        }
        finish(core, endText(cause, input->endReason()));
        return false;
    }

    // Zones' thread: the service stops.
    void shutdown(Core& core) {
        std::shared_ptr<LiveAudioInput> input;
        {
            std::lock_guard lock(m_mutex);
            input = m_input;
        }
        if (input) {
            input->abort();
        }
        finish(core, {TalkControl::EndReason::Error, QStringLiteral("The zone service stops.")});
    }

private:
    enum class State { Idle, Starting, Talking };
    static constexpr int64_t kMinStartGapUs = 200000;

    void send(const QByteArray& text) {
        std::shared_ptr<WebSocketPeer> peer;
        {
            std::lock_guard lock(m_mutex);
            peer = m_peer;
        }
        if (peer) {
            peer->send(text.toStdString());  // a stalled page misses a level or two, nothing more
        }
    }

    void start(const TalkControl::StartRequest& request) {
        using TalkControl::RefusalReason;
        if (request.takeOver && !m_admin) {
            send(TalkControl::refused(RefusalReason::Forbidden,
                                      QStringLiteral("Only an administrator may take over zones.")));
            return;
        }
        const std::shared_ptr<Core> core = m_core.lock();
        std::lock_guard lock(m_mutex);
        // Every start that reaches the zones is logged: a socket may ask at most five times a second.
        const int64_t now = LiveAudioInput::clockUs();
        if (m_lastStartUs != 0 && now - m_lastStartUs < kMinStartGapUs) {
            sendLocked(TalkControl::refused(RefusalReason::Unavailable,
                                            QStringLiteral("Too many starts; wait a moment.")));
            return;
        }
        m_lastStartUs = now;
        if (m_state != State::Idle) {
            sendLocked(TalkControl::refused(RefusalReason::BadRequest,
                                            QStringLiteral("A talk is already running on this connection.")));
            return;
        }
        if (!core || !core->reserve()) {
            RDLOG("talk of \"%s\" from %s refused: too many talks run\n", logSafeText(m_account).constData(),
                  qPrintable(m_origin));
            sendLocked(TalkControl::refused(RefusalReason::Unavailable,
                                            QStringLiteral("Too many talks are running; try again later.")));
            return;
        }
        auto input = std::make_shared<LiveAudioInput>(request.format);
        if (!input->isValid()) {
            core->release();
            RDLOG("talk of \"%s\" from %s refused: %s\n", logSafeText(m_account).constData(),
                  qPrintable(m_origin), qPrintable(input->error()));
            sendLocked(TalkControl::refused(RefusalReason::Unavailable,
                                            QStringLiteral("The audio cannot be decoded.")));
            return;
        }
        m_request = request;
        m_input = input;
        m_feed = std::make_shared<ZoneLiveFeed>(input, m_account);
        m_state = State::Starting;
        m_strayLogged = false;
        core->post([self = shared_from_this()](Core& zones) { self->begin(zones); });
    }

    void stop() {
        std::shared_ptr<LiveAudioInput> input;
        {
            std::lock_guard lock(m_mutex);
            input = m_input;
        }
        if (input) {
            input->finish();  // what is buffered plays out, then the zones' thread sends "ended"
        }
    }

    void pushFrame(const std::string& message) {
        std::shared_ptr<LiveAudioInput> input;
        {
            std::lock_guard lock(m_mutex);
            if (m_state == State::Talking) {
                input = m_input;
            } else if (!m_strayLogged) {
                m_strayLogged = true;
                RDLOG("talk socket of \"%s\" from %s: audio outside a talk is dropped\n",
                      logSafeText(m_account).constData(), qPrintable(m_origin));
            }
        }
        if (input) {
            input->pushFrame(reinterpret_cast<const uint8_t*>(message.data()),
                             static_cast<int>(message.size()));
        }
    }

    // Zones' thread: the start did not go on the air.
    void refuse(Core& core, TalkControl::RefusalReason reason, const QString& message,
                const QList<int>& zones = {}, bool canTakeOver = false) {
        std::lock_guard lock(m_mutex);
        dropTalkLocked(core);
        sendLocked(TalkControl::refused(reason, message, zones, canTakeOver));
    }

    // Zones' thread: takes the talk off its zones, frees its place and tells the page why.
    void finish(Core& core, const EndText& end) {
        int token = 0;
        QList<int> zones;
        bool closed = false;
        {
            std::lock_guard lock(m_mutex);
            token = m_token;
            zones = m_zones;
            closed = m_closed;
        }
        if (ZoneManager* manager = core.manager(); manager && token > 0) {
            manager->liveVoices().end(token);  // nothing when the manager ended it already
        }
        const EndText said = closed ? EndText{TalkControl::EndReason::Closed, {}} : end;
        RDLOG("talk %d of \"%s\" from %s on zones %s: %s\n", token, logSafeText(m_account).constData(),
              qPrintable(m_origin), qPrintable(zoneIdText(zones)), TalkControl::endName(said.reason));
        std::lock_guard lock(m_mutex);
        dropTalkLocked(core);
        if (!closed) {
            sendLocked(TalkControl::ended(said.reason, said.message));
        }
    }

    void dropTalkLocked(Core& core) {
        if (m_state != State::Idle) {
            core.release();
        }
        m_state = State::Idle;
        m_input.reset();
        m_feed.reset();
        m_token = 0;
        m_zones.clear();
    }

    void sendLocked(const QByteArray& text) {
        if (m_peer) {
            m_peer->send(text.toStdString());
        }
    }

    static ZoneLiveChime chimeOf(TalkControl::ChimeMode mode) {
        switch (mode) {
            case TalkControl::ChimeMode::ZoneDefault:
                return ZoneLiveChime::ZoneOwn;
            case TalkControl::ChimeMode::Named:
                return ZoneLiveChime::Named;
            case TalkControl::ChimeMode::None:
                break;
        }
        return ZoneLiveChime::None;
    }

    static EndText endText(ZoneLiveFeed::EndCause cause, LiveAudioInput::EndReason input) {
        using TalkControl::EndReason;
        switch (cause) {
            case ZoneLiveFeed::EndCause::TakenOver:
                return {EndReason::TakenOver, QStringLiteral("An administrator took the zones over.")};
            case ZoneLiveFeed::EndCause::ZonesStopped:
            case ZoneLiveFeed::EndCause::NoZone:
                return {EndReason::ZoneStopped, QStringLiteral("The zones were stopped.")};
            case ZoneLiveFeed::EndCause::Shutdown:
                return {EndReason::Error, QStringLiteral("The zone service stops.")};
            default:
                break;
        }
        switch (input) {
            case LiveAudioInput::EndReason::Stopped:
                return {EndReason::Stopped, {}};
            case LiveAudioInput::EndReason::Quiet:
                return {EndReason::Quiet, QStringLiteral("No audio for 2 seconds.")};
            default:
                return {EndReason::Error, QStringLiteral("The talk was cut off.")};
        }
    }

    const std::weak_ptr<Core> m_core;
    const int m_maxMessagesPerSecond;
    const QString m_account;
    const bool m_admin;

    std::mutex m_mutex;
    std::shared_ptr<WebSocketPeer> m_peer;
    QString m_origin;
    State m_state = State::Idle;
    bool m_closed = false;
    bool m_strayLogged = false;
    int64_t m_lastStartUs = 0;
    TalkControl::StartRequest m_request;
    std::shared_ptr<LiveAudioInput> m_input;
    std::shared_ptr<ZoneLiveFeed> m_feed;
    int m_token = 0;
    QList<int> m_zones;
};

}  // namespace

void WebTalkService::Core::watch(std::shared_ptr<WebTalkChannel> channel) {
    m_watched.push_back(std::move(channel));
    if (!m_timer.isActive()) {
        m_timer.start();
    }
}

void WebTalkService::Core::tick() {
    const int64_t now = LiveAudioInput::clockUs();
    std::vector<std::shared_ptr<WebTalkChannel>> watched;
    watched.swap(m_watched);
    for (std::shared_ptr<WebTalkChannel>& channel : watched) {
        if (channel->poll(*this, now)) {
            m_watched.push_back(std::move(channel));
        }
    }
    if (m_watched.empty()) {
        m_timer.stop();
    }
}

void WebTalkService::Core::endAll() {
    m_timer.stop();
    std::vector<std::shared_ptr<WebTalkChannel>> watched;
    watched.swap(m_watched);
    for (const std::shared_ptr<WebTalkChannel>& channel : watched) {
        channel->shutdown(*this);
    }
}

WebTalkService::WebTalkService(WebZoneBackend& backend, const Limits& limits)
    : m_core(std::make_shared<Core>(backend, limits)) {}

WebTalkService::~WebTalkService() {
    m_core->endAll();
}

void WebTalkService::setManager(ZoneManager* manager) {
    m_core->setManager(manager);
}

WebApp::WebSocketFactory WebTalkService::factory() {
    return [weak = std::weak_ptr<Core>(m_core)](const WebSession& session, const WebRequest&,
                                                WebResponse* refusal) -> std::shared_ptr<WebSocketHandler> {
        const std::shared_ptr<Core> core = weak.lock();
        if (!core) {
            *refusal = WebResponse::error(503, "the service is stopping");
            return nullptr;
        }
        return std::make_shared<WebTalkChannel>(core, session.account, session.role == WebRole::Admin);
    };
}
