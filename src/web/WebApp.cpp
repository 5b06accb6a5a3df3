/*
 * Answers what the web server reads. Each request must first name an allowed host. Paths outside
 * /api/ are served from the pages' folder. API paths are matched against a fixed route table and
 * then checked in order: the Origin check for changes, then the session cookie, a pending password
 * change, and the admin role. Only then does the request run as a member function with a WebCall.
 * planBody applies the same checks before a body is read, and acceptWebSocket applies its own
 * version to socket upgrades. Route code moves its WebCall to the zones' thread through onZones,
 * or to a bounded worker pool through onWorker or onSpeechWorker; a full pool answers 503.
 */
#include "web/WebApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "core/RDLog.h"
#include "web/WebPushHub.h"
#include "web/WebSocketGuard.h"
#include "web/WebStaticFiles.h"
#include "web/auth/WebPassword.h"
#include "web/http/WebCookies.h"

namespace {

// Sent through commonHeaders: scripts, styles and connections come only from this origin; images
// may also be data: URLs and media may also be blob: URLs; no plugins, no <base>, no framing.
const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "media-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// Any other method, including unknown ones, counts as a change and must pass the Origin check in
// admit.
bool isUnsafeMethod(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// Skips the first character (the leading '/') and cuts at each '/': "/api/v1/zones/3" gives api,
// v1, zones, 3. A trailing slash adds no empty segment ("/a/" gives just "a"), so "/api/v1/zones/"
// routes like "/api/v1/zones"; "/a//b" keeps an empty middle segment; "/" gives none.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> segments;
    size_t start = 1;
    while (start < path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

// True when path matches pattern; the {} segments go to *params.
bool matches(const char* pattern, const std::vector<std::string>& segments,
             std::vector<std::string>* params) {
    // Equal counts mean "{}" takes exactly one segment, never none or several; *params is written
    // only on a match.
    const std::vector<std::string> parts = splitPath(pattern);
    if (parts.size() != segments.size()) {
        return false;
    }
    std::vector<std::string> found;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "{}") {
            found.push_back(segments[i]);
        } else if (parts[i] != segments[i]) {
            return false;
        }
    }
    *params = std::move(found);
    return true;
}

// "scheme://host[:port]" in lower case, the scheme's default port left out.
std::string normalisedOrigin(std::string origin) {
    for (char& c : origin) {
        // ASCII only; other bytes are left as they are.
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    for (const auto& [scheme, port] :
         {std::pair<std::string, std::string>{"http://", ":80"}, {"https://", ":443"}}) {
        if (origin.rfind(scheme, 0) == 0 && origin.size() > port.size() &&
            origin.compare(origin.size() - port.size(), port.size(), port) == 0) {
            origin.resize(origin.size() - port.size());
        }
    }
    return origin;
}

// The hosts of origins ("https://pa.example.org:8443" -> "pa.example.org:8443").
QStringList originHosts(const QStringList& origins) {
    QStringList hosts;
    for (const QString& origin : origins) {
        const qsizetype start = origin.indexOf(QStringLiteral("://"));
        hosts << (start < 0 ? origin : origin.mid(start + 3)).section('/', 0, 0);
    }
    return hosts;
}

}  // namespace

// The clock starts at the first call (a function-local static), so values count from then and mean
// nothing across restarts of the process.
qint64 webNowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed() + 1000 * 1000;  // never near zero, so that "long ago" stays in the past
}

WebResponse webJsonResponse(int status, const QJsonValue& value) {
    // A value that is neither array nor object (a string, a number) becomes an empty object.
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return WebResponse::json(status, document.toJson(QJsonDocument::Compact).toStdString());
}

// Members are built in their declaration order, not this list's order. m_alive comes before
// m_speech, as the header requires. The hub and the guard resolve session keys through
// checkedAgainstAccount, so sockets get the same account check as HTTP requests.
WebApp::WebApp(WebZoneBackend& backend, WebAppOptions options)
    : m_backend(backend),
      m_options(std::move(options)),
      m_users(m_options.usersFile),
      m_sessions(m_options.sessions),
      m_throttle(m_options.throttle),
      m_workers(m_options.workerThreads, m_options.maxQueuedJobs),
      m_hosts(m_options.hostNames + originHosts(m_options.allowedOrigins)),
      m_alive(std::make_shared<std::atomic_bool>(true)),
      m_speech(1, m_options.maxQueuedSpeech) {
    m_push = std::make_unique<WebPushHub>(backend, [this](const QByteArray& key) {
        return checkedAgainstAccount(m_sessions.findByKey(key, webNowMs()));
    });
    m_guard = std::make_unique<WebSocketGuard>([this](const QByteArray& key) {
        return checkedAgainstAccount(m_sessions.findByKey(key, webNowMs()));
    });
    // Not admin-only. A null client from the hub means too many pages are open for the session,
    // and becomes a 429.
    addWebSocket("/api/v1/events", false,
                 [this](const WebSession& session, const WebRequest& head, WebResponse* refusal) {
                     std::shared_ptr<WebSocketHandler> client =
                         m_push->connect(session, QString::fromStdString(head.peerAddress));
                     if (!client) {
                         *refusal = WebResponse::error(429, "too many open pages for this session");
                     }
                     return client;
                 });
    // Set after addWebSocket, because addWebSocket resets farewell to empty.
    m_webSockets["/api/v1/events"].farewell = R"({"type":"signedOut"})";  // the page reads its session again
    WebPassword::ready();
    WebPassword::prepare();
    m_users.refresh();
    // Uploads cut off by an earlier stop of the service; none can be in progress yet.
    const QDir media(m_backend.mediaDirectory());
    // QDir::Hidden is needed because these names start with a dot.
    for (const QString& name : media.entryList({QStringLiteral(".upload-*")}, QDir::Files | QDir::Hidden)) {
        QFile::remove(media.filePath(name));
    }
}

// Clearing m_alive first makes zone jobs already posted through onZones skip themselves. The hub
// and the guard go next, while the sessions and the user store their callbacks use still exist.
WebApp::~WebApp() {
    m_alive->store(false);
    m_push.reset();
    m_guard.reset();
}  // then the workers finish what they have and stop, before the members they use go

// The name depends on the connection, so sessionOf reads a cookie only under the name for the
// scheme it arrived on.
std::string WebApp::sessionCookieName(bool secure) {
    return secure ? "__Host-quorva-session" : "quorva-session";
}

bool WebApp::isSameOrigin(const WebRequest& request, const QStringList& allowedOrigins) {
    const std::string origin = request.header("origin");
    if (origin.empty() || origin == "null" || request.host.empty()) {
        return false;
    }
    const std::string own = normalisedOrigin((request.secure ? "https://" : "http://") + request.host);
    const std::string given = normalisedOrigin(origin);
    if (given == own) {
        return true;
    }
    for (const QString& allowed : allowedOrigins) {
        if (normalisedOrigin(allowed.toStdString()) == given) {
            return true;
        }
    }
    return false;
}

QString WebApp::withoutCredentials(const QString& url) {
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    if (scheme < 0) {
        return url;
    }
    qsizetype end = url.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = url.indexOf(stop, scheme + 3);
        end = at >= 0 ? std::min(end, at) : end;
    }
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'), end - 1);
    return at > scheme ? url.left(scheme + 3) + QStringLiteral("***") + url.mid(at) : url;
}

std::vector<std::pair<std::string, std::string>> WebApp::commonHeaders(bool secure) const {
    std::vector<std::pair<std::string, std::string>> headers = {
            {"Content-Security-Policy", kContentSecurityPolicy},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            {"Cross-Origin-Opener-Policy", "same-origin"},
            {"Cross-Origin-Resource-Policy", "same-origin"},
            {"Permissions-Policy", "microphone=(self), camera=(), geolocation=()"}};
    // Browsers ignore this header on plain HTTP, so it is added only for TLS.
    if (secure) {
        // A browser that met the service over HTTPS never tries it in clear again (one year).
        headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
    }
    return headers;
}

bool WebApp::hostAllowed(const WebRequest& request, WebResponse* refusal) {
    // A forwarded Host skips the list entirely.
    if (request.hostForwarded || m_hosts.allows(request.host, std::chrono::steady_clock::now())) {
        return true;
    }
    // Refusals are logged only as m_refusals admits them per kind and address. Client text goes
    // through logSafeText first.
    if (m_refusals.admit("host", request.peerAddress)) {
        RDLOG("web: %s %s from %s refused: Host \"%s\" is not this server's\n",
              logSafeText(QString::fromStdString(request.method)).constData(),
              logSafeText(QString::fromStdString(request.path)).constData(), request.peerAddress.c_str(),
              logSafeText(QString::fromStdString(request.host)).constData());
    }
    *refusal = WebResponse::error(421, "this server does not answer for that host name");
    // The connection is closed rather than kept for further requests naming the same host.
    refusal->close = true;
    return false;
}

const std::vector<WebApp::Route>& WebApp::routes() {
    // Each path and method pair appears once. admit builds Allow from every entry whose pattern
    // fits, so "/api/v1/zones/7" gives "GET, PUT, DELETE".
    static const std::vector<Route> table = {
        {"GET", "/api/v1/session", Access::Public, &WebApp::getSession},
        {"POST", "/api/v1/session", Access::Public, &WebApp::signIn},
        {"DELETE", "/api/v1/session", Access::Public, &WebApp::signOut},
        {"PUT", "/api/v1/session/password", Access::SignedIn, &WebApp::changeOwnPassword},
        {"GET", "/api/v1/languages", Access::Public, &WebApp::listLanguages},
        {"GET", "/api/v1/texts/{}", Access::Public, &WebApp::languageTexts},
        {"GET", "/api/v1/zones", Access::SignedIn, &WebApp::listZones},
        {"POST", "/api/v1/zones", Access::Admin, &WebApp::addZone},
        {"GET", "/api/v1/zones/{}", Access::SignedIn, &WebApp::getZone},
        {"PUT", "/api/v1/zones/{}", Access::Admin, &WebApp::updateZone},
        {"DELETE", "/api/v1/zones/{}", Access::Admin, &WebApp::deleteZone},
        {"POST", "/api/v1/zones/{}/start", Access::SignedIn, &WebApp::startZone},
        {"POST", "/api/v1/zones/{}/stop", Access::SignedIn, &WebApp::stopZone},
        {"GET", "/api/v1/accounts", Access::Admin, &WebApp::listAccounts},
        {"POST", "/api/v1/accounts", Access::Admin, &WebApp::addAccount},
        {"PUT", "/api/v1/accounts/{}", Access::Admin, &WebApp::updateAccount},
        {"DELETE", "/api/v1/accounts/{}", Access::Admin, &WebApp::deleteAccount},
        {"GET", "/api/v1/media", Access::Admin, &WebApp::listMedia},
        {"POST", "/api/v1/media", Access::Admin, &WebApp::uploadMedia},
        {"DELETE", "/api/v1/media/{}", Access::Admin, &WebApp::deleteMedia},
        {"GET", "/api/v1/log", Access::Admin, &WebApp::readLog},
        {"POST", "/api/v1/announce", Access::SignedIn, &WebApp::announce},
        {"GET", "/api/v1/voices", Access::SignedIn, &WebApp::listVoices},
    };
    return table;
}

std::optional<WebSession> WebApp::sessionOf(const WebRequest& request, bool touch) {
    const std::optional<std::string> id =
        WebCookies::find(request.joinedHeader("cookie"), sessionCookieName(request.secure));
    if (!id) {
        return std::nullopt;
    }
    // touch is passed through: admit passes true, while hasSession and acceptWebSocket pass false.
    return checkedAgainstAccount(m_sessions.find(QByteArrayView(id->data(), id->size()), webNowMs(), touch));
}

std::optional<WebSession> WebApp::checkedAgainstAccount(std::optional<WebSession> session) {
    if (!session) {
        return std::nullopt;
    }
    // The account may have changed since: deleted, a new password, another role.
    const std::optional<WebAccount> account = m_users.find(session->account);
    // The session holds a digest of the hash it signed in with. A deleted account or a changed
    // password removes the session here, so later lookups fail as well.
    if (!account || WebPassword::digest(account->passwordHash) != session->passwordStamp) {
        m_sessions.removeByKey(session->key);
        return std::nullopt;
    }
    // Role and the password flag come from the account now, so a demotion counts from the next
    // request.
    session->role = account->role;
    session->mustChangePassword = account->mustChangePassword;
    return session;
}

const WebApp::Route* WebApp::admit(const WebRequest& request, std::vector<std::string>* params,
                                   std::optional<WebSession>* session, WebResponse* refusal) {
    // Checks run in a fixed order. The path and method come first (404, 405). The Origin is
    // checked before the cookie is read, so a cross-site change is refused without touching its
    // session.
    const std::vector<std::string> segments = splitPath(request.path);
    const Route* route = nullptr;
    std::string allowed;
    for (const Route& candidate : routes()) {
        std::vector<std::string> found;
        if (!matches(candidate.pattern, segments, &found)) {
            continue;
        }
        allowed += (allowed.empty() ? "" : ", ") + std::string(candidate.method);
        if (request.method == candidate.method) {
            route = &candidate;
            *params = std::move(found);
        }
    }
    if (!route) {
        *refusal = allowed.empty() ? WebResponse::error(404, "no such API path: " + request.path)
                                   : WebResponse::error(405, request.method + " is not allowed here");
        if (!allowed.empty()) {
            refusal->headers.emplace_back("Allow", allowed);
        }
        return nullptr;
    }
    // Only changes are checked here; reads from other sites pass.
    if (isUnsafeMethod(request.method) && !isSameOrigin(request, m_options.allowedOrigins)) {
        if (m_refusals.admit("origin", request.peerAddress)) {
            RDLOG("web: %s %s from %s refused: Origin \"%s\" is not this server's\n",
                  logSafeText(QString::fromStdString(request.method)).constData(),
                  logSafeText(QString::fromStdString(request.path)).constData(), request.peerAddress.c_str(),
                  logSafeText(QString::fromStdString(request.header("origin"))).constData());
        }
        *refusal = WebResponse::error(403,
                                      "changes are taken only from this server's own pages (Origin "
                                      "header missing or from another site)");
        return nullptr;
    }
    *session = sessionOf(request, true);
    // Public routes get the session when there is one, but are never refused for lacking it or for
    // a pending password change.
    if (route->access != Access::Public && !*session) {
        *refusal = WebResponse::error(401, "sign in first");
        return nullptr;
    }
    // changeOwnPassword is the one SignedIn route left open, so the account can still choose its
    // new password.
    if (route->access != Access::Public && (*session)->mustChangePassword &&
        route->run != &WebApp::changeOwnPassword) {
        *refusal = passwordChangeRequired();
        return nullptr;
    }
    if (route->access == Access::Admin && (*session)->role != WebRole::Admin) {
        if (m_refusals.admit("admin role", request.peerAddress)) {
            RDLOG("web: %s %s by %s from %s refused: needs the admin role\n", request.method.c_str(),
                  logSafeText(QString::fromStdString(request.path)).constData(),
                  logSafeText((*session)->account).constData(), request.peerAddress.c_str());
        }
        *refusal = WebResponse::error(403, "this needs the admin role");
        return nullptr;
    }
    return route;
}

WebBodyPlan WebApp::planBody(const WebRequest& head) {
    WebBodyPlan plan;
    WebResponse misdirected;
    // Runs on the head alone, so a refused request's body is never read. handle repeats these
    // checks once the body is in.
    if (!hostAllowed(head, &misdirected)) {
        plan.refuse = misdirected;
        return plan;
    }
    if (head.path.rfind("/api/", 0) != 0) {
        plan.refuse = WebResponse::error(405, "pages take no request bodies");
        return plan;
    }
    std::vector<std::string> params;
    std::optional<WebSession> session;
    WebResponse refusal;
    const Route* route = admit(head, &params, &session, &refusal);
    if (!route) {
        refusal.headers.emplace_back("Cache-Control", "no-store");
        plan.refuse = refusal;  // refused before a byte of the body is read
        return plan;
    }
    // Only uploads get their own plan; every other route keeps the default plan.
    if (route->run == &WebApp::uploadMedia) {
        plan = planUpload(head);
        if (plan.refuse) {
            plan.refuse->headers.emplace_back("Cache-Control", "no-store");
        }
    }
    return plan;
}

void WebApp::handle(WebRequest request, WebResponder pageRespond) {
    WebResponse misdirected;
    if (!hostAllowed(request, &misdirected)) {
        // The body file belongs to nobody once refused, so it is removed here.
        if (!request.bodyFile.empty()) {
            QFile::remove(QString::fromStdString(request.bodyFile));
        }
        return pageRespond(misdirected);
    }
    if (request.path.rfind("/api/", 0) != 0) {
        // Files skip the no-store wrapper; serveFile sets its own Cache-Control.
        return serveFile(request, pageRespond);
    }
    // Answers of the API are never kept by browsers or proxies.
    const WebResponder respond = [pageRespond](WebResponse response) {
        response.headers.emplace_back("Cache-Control", "no-store");
        pageRespond(std::move(response));
    };
    WebCall call;
    WebResponse refusal;
    const Route* route = admit(request, &call.params, &call.session, &refusal);
    if (!route) {
        if (!request.bodyFile.empty()) {
            QFile::remove(QString::fromStdString(request.bodyFile));
        }
        return respond(refusal);
    }
    call.request = std::move(request);
    call.respond = respond;
    (this->*(route->run))(call);
}

void WebApp::serveFile(const WebRequest& request, const WebResponder& respond) {
    if (request.method != "GET" && request.method != "HEAD") {
        WebResponse response = WebResponse::error(405, "pages are only read");
        response.headers.emplace_back("Allow", "GET, HEAD");
        return respond(response);
    }
    const WebStaticFiles::Found found = WebStaticFiles::resolve(m_options.webRoot, request.path);
    if (found.file.isEmpty()) {
        return respond(WebResponse::error(404, "no such page"));
    }
    WebResponse response;
    response.file = found.file.toStdString();
    response.contentType = found.contentType.toStdString();
    // no-cache lets browsers keep a copy but revalidate it on each use.
    response.headers.emplace_back("Cache-Control", "no-cache");
    respond(response);
}

bool WebApp::hasSession(const WebRequest& head) {
    return sessionOf(head, false).has_value();
}

void WebApp::addWebSocket(const std::string& path, bool adminOnly, WebSocketFactory factory) {
    // Replaces any earlier endpoint at path and leaves its farewell empty.
    m_webSockets[path] = {adminOnly, std::move(factory), {}};
}

std::shared_ptr<WebSocketHandler> WebApp::acceptWebSocket(const WebRequest& head, WebResponse* refusal) {
    if (!hostAllowed(head, refusal)) {
        return nullptr;
    }
    const auto endpoint = m_webSockets.find(head.path);
    if (endpoint == m_webSockets.end()) {
        *refusal = WebResponse::error(404, "no WebSocket at " + head.path);
        return nullptr;
    }
    // The upgrade is a GET, which admit's unsafe-method rule would let through, so the Origin is
    // checked here unconditionally.
    if (!isSameOrigin(head, m_options.allowedOrigins)) {
        if (m_refusals.admit("origin", head.peerAddress)) {
            RDLOG("web: WebSocket from %s refused: Origin \"%s\" is not this server's\n",
                  head.peerAddress.c_str(), logSafeText(QString::fromStdString(head.header("origin"))).constData());
        }
        *refusal = WebResponse::error(403, "WebSockets are taken only from this server's own pages");
        return nullptr;
    }
    const std::optional<WebSession> session = sessionOf(head, false);
    if (!session) {
        *refusal = WebResponse::error(401, "sign in first");
        return nullptr;
    }
    if (session->mustChangePassword) {
        *refusal = passwordChangeRequired();
        return nullptr;
    }
    if (endpoint->second.adminOnly && session->role != WebRole::Admin) {
        *refusal = WebResponse::error(403, "this needs the admin role");
        return nullptr;
    }
    std::shared_ptr<WebSocketHandler> handler = endpoint->second.factory(*session, head, refusal);
    if (!handler) {
        return nullptr;
    }
    // The guard wraps the handler so the socket can be closed, after the farewell, when the
    // session ends or the role changes.
    return m_guard->guard(*session, head.path, std::move(handler), endpoint->second.farewell);
}

void WebApp::zonesChanged() {
    m_push->zonesChanged();
}

void WebApp::onZones(WebCall& call, std::function<void(WebCall&)> job) {
    // The call is moved into the job, leaving the caller's copy empty. The shared flag outlives
    // this object, so a job that runs after destruction skips instead of using freed members.
    m_backend.post([alive = m_alive, call = std::move(call), job = std::move(job)]() mutable {
        if (alive->load()) {
            job(call);
        }
    });
}

bool WebApp::onWorker(WebCall& call, std::function<void(WebCall&)> job) {
    return onPool(m_workers, call, std::move(job));
}

bool WebApp::onSpeechWorker(WebCall& call, std::function<void(WebCall&)> job) {
    return onPool(m_speech, call, std::move(job));
}

bool WebApp::onPool(WebWorkerPool& pool, WebCall& call, std::function<void(WebCall&)> job) {
    // Copied before the move, because call, with its respond, is moved into the job and is empty
    // afterwards.
    const WebResponder busy = call.respond;
    if (!pool.post([call = std::move(call), job = std::move(job)]() mutable { job(call); })) {
        busy(WebResponse::error(503, "the server is busy; try again in a moment"));
        return false;
    }
    return true;
}
