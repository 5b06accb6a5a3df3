// Spoken announcements: POST /api/v1/announce speaks a text on zones now (any signed-in account; taking
// over zones that carry another live announcement needs the admin role), GET /api/v1/voices lists the
// voices. The zones are checked on the zones' thread first; the speech is made on a worker of its own
// (a short queue, one pending announcement per account, a request that waits too long is dropped);
// then it goes on the zones, on their thread again.

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include "core/RDLog.h"
#include "core/ZoneIdList.h"
#include "web/WebApp.h"
#include "web/WebJsonBody.h"

namespace {

// Limits on the request's members: zone ids per request, voice name length and chime file name
// length.
constexpr int kMaxZones = 64;
constexpr int kMaxVoiceLength = 40;
constexpr int kMaxChimeNameLength = 255;
// How long a request may wait for the speech worker, and how long its speech may take in all: the
// answer must be out well within the server's response time-out.
constexpr qint64 kMaxSpeechWaitMs = 10000;
constexpr qint64 kMaxSpeechMs = 20000;

// The request's members checked for form; an empty string when they are fine, else what is wrong.
QString readAnnouncement(const QJsonObject& body, WebAnnouncement* announcement) {
    // Zone ids must be JSON numbers that are whole and from 1 to 999999999. Repeats are dropped in
    // first-seen order, so [3, 1, 3] gives zones 3, 1; the 1-to-64 count is checked before repeats
    // are dropped.
    const QJsonArray zones = body.value("zones").toArray();
    if (zones.isEmpty() || zones.size() > kMaxZones) {
        return QStringLiteral("\"zones\" must list 1 to %1 zone ids").arg(kMaxZones);
    }
    QSet<int> seen;
    for (const QJsonValue& zone : zones) {
        const double number = zone.toDouble(-1);
        if (!zone.isDouble() || number < 1 || number > 999999999 || number != static_cast<int>(number)) {
            return QStringLiteral("\"zones\" must hold zone ids (whole numbers from 1)");
        }
        if (!seen.contains(static_cast<int>(number))) {
            seen.insert(static_cast<int>(number));
            announcement->zones << static_cast<int>(number);
        }
    }
    announcement->text = body.value("text").toString();
    // Length is counted in code points, so a character outside the basic plane counts once, not as
    // two UTF-16 units.
    if (announcement->text.toUcs4().size() > WebAnnouncement::kMaxTextCharacters) {
        return QStringLiteral("\"text\" is longer than %1 characters")
            .arg(WebAnnouncement::kMaxTextCharacters);
    }
    // A text made only of whitespace is refused like an empty one.
    if (announcement->text.trimmed().isEmpty()) {
        return QStringLiteral("\"text\" is empty");
    }
    announcement->voice = body.value("voice").toString();
    // Only the voice's length is bounded here; a missing voice reads as an empty string.
    if (announcement->voice.size() > kMaxVoiceLength) {
        return QStringLiteral("\"voice\" is not a voice");
    }
    const QJsonValue chime = body.value("chime");
    // A string chime names a bell sound file and may hold no '/' or '\'. true asks for the zone's
    // own chime, and false or absent asks for none. null, numbers and other types are refused.
    if (chime.isString()) {
        announcement->chime = WebAnnouncement::Chime::Named;
        announcement->chimeName = chime.toString();
        if (announcement->chimeName.isEmpty() || announcement->chimeName.size() > kMaxChimeNameLength ||
            announcement->chimeName.contains('/') || announcement->chimeName.contains('\\')) {
            return QStringLiteral(
                       "\"chime\" must be a bell sound's file name (no folders, at most %1 characters)")
                .arg(kMaxChimeNameLength);
        }
    } else if (chime.isBool() || chime.isUndefined()) {
        announcement->chime = chime.toBool() ? WebAnnouncement::Chime::ZoneOwn : WebAnnouncement::Chime::None;
    } else {
        return QStringLiteral("\"chime\" must be true, false or a bell sound's file name");
    }
    // A missing takeOver reads as false.
    announcement->takeOver = body.value("takeOver").toBool();
    return QString();
}

}  // namespace

// Checks run in order: the JSON shape, the member values, the admin role for takeOver, then one
// pending announcement per account through claim. A refused claim answers 429 without touching the
// zones. The hold from claim must be released on every path, which answerAnnouncement and the
// speech worker's early exits do.
void WebApp::announce(WebCall& call) {
    using WebJsonBody::Kind;
    QString error;
    const std::optional<QJsonObject> body = WebJsonBody::parseObject(call.request.body,
                                                                     {{"zones", Kind::Array, true},
                                                                      {"text", Kind::String, true},
                                                                      {"voice", Kind::String, false},
                                                                      {"chime", Kind::Any, false},
                                                                      {"takeOver", Kind::Boolean, false}},
                                                                     &error);
    if (!body) {
        return call.respond(WebResponse::error(400, error.toStdString()));
    }
    WebAnnouncement announcement;
    error = readAnnouncement(*body, &announcement);
    if (!error.isEmpty()) {
        return call.respond(WebResponse::error(400, error.toStdString()));
    }
    if (announcement.takeOver && call.session->role != WebRole::Admin) {
        return call.respond(WebResponse::error(403, "taking over a live announcement needs the admin role"));
    }
    announcement.owner = call.session->account;
    announcement.origin = QString::fromStdString(call.request.peerAddress);
    const std::shared_ptr<WebAnnouncers::Hold> pending = m_announcers->claim(announcement.owner);
    if (!pending) {
        return call.respond(WebResponse::error(
            429, "an announcement of this account is still being prepared; wait until it is on the air"));
    }
    onZones(call, [this, announcement, pending](WebCall& call) mutable {
        // Zones, their state and the account's right to take over first: nothing is spoken for a refusal.
        const WebAnnouncementResult checked = m_backend.checkAnnouncement(announcement);
        if (checked.outcome != WebAnnouncementResult::Started) {
            return answerAnnouncement(call, *pending, announcement, checked);
        }
        // queuedMs starts both limits: kMaxSpeechWaitMs for waiting in the speech queue and
        // kMaxSpeechMs for the whole job. For example, a job picked up after 4 s has 16 s left for
        // its speech.
        const qint64 queuedMs = webNowMs();
        // The hold moves on with the job: a job the full queue refuses gives it back before the 503.
        onSpeechWorker(call, [this, alive = m_alive, announcement, pending = std::move(pending),
                              queuedMs](WebCall& call) {
            // When the service is stopping, the job answers 503 and gives the hold back before any
            // speech is made.
            if (!alive->load()) {
                pending->release();
                return call.respond(WebResponse::error(503, "the service stops"));
            }
            // A job that waited longer than kMaxSpeechWaitMs is dropped with 503 rather than
            // started late.
            if (webNowMs() - queuedMs > kMaxSpeechWaitMs) {
                RDLOG("web: announcement of %s from %s dropped: it waited more than %lld s for the speech\n",
                      logSafeText(announcement.owner).constData(), call.request.peerAddress.c_str(),
                      static_cast<long long>(kMaxSpeechWaitMs / 1000));
                pending->release();
                return call.respond(WebResponse::error(503, "the server is busy; try again in a moment"));
            }
            WebAnnouncementResult refused;
            // The callback reports true once the service stops or kMaxSpeechMs have passed since
            // queuing. A null result leaves the outcome to answer in refused.
            const std::shared_ptr<WebSpeech> speech = m_backend.speakAnnouncement(
                announcement, &refused,
                [alive, queuedMs] { return !alive->load() || webNowMs() - queuedMs > kMaxSpeechMs; });
            if (!speech) {
                return answerAnnouncement(call, *pending, announcement, refused);
            }
            // Back on the zones' thread to put the speech on the zones. The hold is released only
            // in the answer, so another request from the account stays refused with 429 until this
            // one is on the air or refused.
            onZones(call, [this, announcement, speech, pending](WebCall& call) {
                answerAnnouncement(call, *pending, announcement,
                                   m_backend.startAnnouncement(announcement, speech));
            });
        });
    });
}

// Releases the account's hold first, then maps the outcome to a status: 202 started, 400 bad
// request, 404 unknown zones, 409 busy with the holder, 503 failure. canTakeOver is true only for
// admin sessions, the only ones allowed to retry with takeOver; only the started and failed
// outcomes are logged.
void WebApp::answerAnnouncement(WebCall& call, WebAnnouncers::Hold& hold, const WebAnnouncement& announcement,
                                const WebAnnouncementResult& result) {
    hold.release();
    const QByteArray account = logSafeText(call.session->account);
    switch (result.outcome) {
        case WebAnnouncementResult::Started:
            RDLOG("web: %s announces on %d zones from %s (%d characters)\n", account.constData(),
                  static_cast<int>(result.zones.size()), call.request.peerAddress.c_str(),
                  static_cast<int>(announcement.text.size()));
            return call.respond(webJsonResponse(202, QJsonObject{{"zones", zoneIdArray(result.zones)},
                                                                 {"durationMs", result.durationMs},
                                                                 {"chimeMs", result.chimeMs}}));
        case WebAnnouncementResult::BadRequest:
            return call.respond(WebResponse::error(400, result.error.toStdString()));
        case WebAnnouncementResult::UnknownZone:
            return call.respond(webJsonResponse(
                404, QJsonObject{{"error", result.error}, {"zones", zoneIdArray(result.zones)}}));
        case WebAnnouncementResult::Busy:
            return call.respond(
                webJsonResponse(409, QJsonObject{{"error", result.error},
                                                 {"zones", zoneIdArray(result.zones)},
                                                 {"holder", result.holder},
                                                 {"canTakeOver", call.session->role == WebRole::Admin}}));
        case WebAnnouncementResult::Failed:
            RDLOG("web: %s: announcement failed: %s\n", account.constData(), qPrintable(result.error));
            return call.respond(WebResponse::error(503, result.error.toStdString()));
    }
}

// Each account can have only one hold at a time: a second claim returns null while the first is
// unreleased. The hold keeps this object alive through shared_from_this, which requires that the
// object is owned by a shared_ptr.
std::shared_ptr<WebAnnouncers::Hold> WebAnnouncers::claim(const QString& account) {
    std::lock_guard lock(m_mutex);
    if (m_accounts.contains(account)) {
        return nullptr;
    }
    m_accounts.insert(account);
    return std::make_shared<Hold>(shared_from_this(), account);
}

// The exchange lets only the first call remove the account, so a second release of the same hold
// never frees a newer claim by that account.
void WebAnnouncers::Hold::release() {
    if (!m_released.exchange(true)) {
        std::lock_guard lock(m_owner->m_mutex);
        m_owner->m_accounts.remove(m_account);
    }
}

// Reading the voices runs on a worker; the default voice name is fixed here, not taken from the
// backend.
void WebApp::listVoices(WebCall& call) {
    onWorker(call, [this](WebCall& call) {
        call.respond(webJsonResponse(
            200, QJsonObject{{"voices", QJsonArray::fromStringList(m_backend.voices())}, {"default", "en"}}));
    });
}
