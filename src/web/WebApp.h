#pragma once
// The web application: the JSON API under /api/v1/, the pages' files, sign-in and sessions, roles,
// the same-origin rule for every change, and the push channel. It answers what WebServer reads.
// WebHandler methods: the server's I/O thread. Zone work runs through WebZoneBackend::post on the
// zones' thread; password hashing and file work on a small pool of worker threads, speech on one of
// its own (bounded queues).

#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "web/WebHostNames.h"
#include "web/WebJobs.h"
#include "web/WebZoneBackend.h"
#include "web/auth/WebSessions.h"
#include "web/auth/WebSignInThrottle.h"
#include "web/auth/WebUserStore.h"
#include "web/http/WebRefusalLog.h"
#include "web/http/WebServer.h"

class WebPushHub;
class WebSocketGuard;

struct WebAppOptions {
    QString webRoot;            // the pages' folder
    QString languageDirectory;  // the language tables (English.txt, Chinese.txt, ...)
    QString usersFile;          // the account store
    uint64_t maxUploadBytes = 200ull * 1024 * 1024;
    std::chrono::milliseconds uploadTimeout{10 * 60 * 1000};
    // Origins allowed to change things besides the server's own (e.g. "https://pa.example.org" behind a
    // proxy).
    QStringList allowedOrigins;
    // Names and addresses clients use for the service besides localhost and the machine's own (the
    // listening address, --http-host); requests naming another host in Host are answered 421.
    QStringList hostNames;
    WebSessions::Limits sessions;
    WebSignInThrottle::Limits throttle;
    int workerThreads = 2;
    int maxQueuedJobs = 32;   // jobs waiting for a worker; more get 503
    int maxQueuedSpeech = 4;  // announcements waiting for the speech worker; more get 503
};

// The accounts with a spoken announcement on its way (checked, spoken, put on the zones): one each.
// Any thread.
class WebAnnouncers : public std::enable_shared_from_this<WebAnnouncers> {
public:
    // An account's place, given back by release() (before the answer goes out) or when the last copy
    // goes, whichever comes first.
    class Hold {
    public:
        Hold(std::shared_ptr<WebAnnouncers> owner, QString account)
            : m_owner(std::move(owner)), m_account(std::move(account)) {}
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        void release();

    private:
        std::shared_ptr<WebAnnouncers> m_owner;
        QString m_account;
        std::atomic_bool m_released{false};
    };
    // The account's place; nullptr when it is taken.
    std::shared_ptr<Hold> claim(const QString& account);

private:
    std::mutex m_mutex;
    QSet<QString> m_accounts;
};

// One API request on its way through the routes.
struct WebCall {
    WebRequest request;
    WebResponder respond;
    std::vector<std::string> params;  // the {...} parts of the route's path, in order
    std::optional<WebSession> session;
};

class WebApp : public WebHandler {
public:
    WebApp(WebZoneBackend& backend, WebAppOptions options);
    ~WebApp() override;
    WebApp(const WebApp&) = delete;
    WebApp& operator=(const WebApp&) = delete;

    WebBodyPlan planBody(const WebRequest& head) override;
    void handle(WebRequest request, WebResponder respond) override;
    std::shared_ptr<WebSocketHandler> acceptWebSocket(const WebRequest& head, WebResponse* refusal) override;
    std::vector<std::pair<std::string, std::string>> commonHeaders(bool secure) const override;
    bool hasSession(const WebRequest& head) override;

    // Any thread: the zone list changed (added, edited, deleted elsewhere); open pages read it again.
    void zonesChanged();

    // A WebSocket endpoint at path (e.g. "/api/v1/talk"). The server has checked the Origin and the
    // session (and the admin role when adminOnly) before factory runs; it returns the socket's
    // handler, or nullptr with *refusal set. Before the server starts; factory runs on the I/O thread.
    // The socket is closed (1008) once its session ends or its role is lowered (WebSocketGuard).
    using WebSocketFactory = std::function<std::shared_ptr<WebSocketHandler>(
        const WebSession& session, const WebRequest& head, WebResponse* refusal)>;
    void addWebSocket(const std::string& path, bool adminOnly, WebSocketFactory factory);

    // Cookie that carries the session: "__Host-" prefixed under TLS (the browser then insists on Secure).
    static std::string sessionCookieName(bool secure);
    // url with the user and password of its authority ("user:pass@") as "***".
    static QString withoutCredentials(const QString& url);
    // True when the request's Origin is this server's own (scheme, host and port) or an allowed one.
    static bool isSameOrigin(const WebRequest& request, const QStringList& allowedOrigins);

private:
    enum class Access { Public, SignedIn, Admin };
    struct Route {
        const char* method;
        const char* pattern;  // "/api/v1/zones/{}/start": {} matches one segment
        Access access;
        void (WebApp::*run)(WebCall& call);
    };
    static const std::vector<Route>& routes();
    // 403 for a session whose account must choose a new password first.
    static WebResponse passwordChangeRequired();
    // The route for a request, or a refusal (unknown path 404, wrong method 405, 401, 403, origin).
    const Route* admit(const WebRequest& request, std::vector<std::string>* params,
                       std::optional<WebSession>* session, WebResponse* refusal);
    std::optional<WebSession> sessionOf(const WebRequest& request, bool touch);
    // The session if its account still exists with the password it signed in with; its role as now.
    std::optional<WebSession> checkedAgainstAccount(std::optional<WebSession> session);
    void serveFile(const WebRequest& request, const WebResponder& respond);
    // A name typed into the sign-in form as the log may show it: an account's name in full, anything
    // else (perhaps a password typed in the wrong field) by its first characters only.
    QByteArray signInNameForLog(const QString& name);
    // False with *refusal (421) when the request names a host that is not this service.
    bool hostAllowed(const WebRequest& request, WebResponse* refusal);

    // Runs job on the zones' thread with the call moved there (nothing of it stays shared with this
    // thread); skipped if this object is gone by then.
    void onZones(WebCall& call, std::function<void(WebCall&)> job);
    // Runs job on a worker with the call moved there; false (and the call answered 503) when too many wait.
    bool onWorker(WebCall& call, std::function<void(WebCall&)> job);
    // The same on the one worker that makes speech.
    bool onSpeechWorker(WebCall& call, std::function<void(WebCall&)> job);
    bool onPool(WebWorkerPool& pool, WebCall& call, std::function<void(WebCall&)> job);

    // Routes (WebSessionRoutes.cpp, WebZoneRoutes.cpp, WebAccountRoutes.cpp, WebMediaRoutes.cpp,
    // WebInfoRoutes.cpp, WebAnnounceRoutes.cpp).
    void getSession(WebCall& call);
    void signIn(WebCall& call);
    void signOut(WebCall& call);
    void changeOwnPassword(WebCall& call);
    void listZones(WebCall& call);
    void getZone(WebCall& call);
    void addZone(WebCall& call);
    void updateZone(WebCall& call);
    void deleteZone(WebCall& call);
    void startZone(WebCall& call);
    void stopZone(WebCall& call);
    void listAccounts(WebCall& call);
    void addAccount(WebCall& call);
    void updateAccount(WebCall& call);
    void deleteAccount(WebCall& call);
    void listMedia(WebCall& call);
    void uploadMedia(WebCall& call);
    void deleteMedia(WebCall& call);
    void readLog(WebCall& call);
    void announce(WebCall& call);
    // Gives the account's place back, then answers.
    void answerAnnouncement(WebCall& call, WebAnnouncers::Hold& hold, const WebAnnouncement& announcement,
                            const WebAnnouncementResult& result);
    void listVoices(WebCall& call);
    void listLanguages(WebCall& call);
    void languageTexts(WebCall& call);
    void zoneChangeAnswer(WebCall& call, const WebZoneChange& change, int status, const char* what,
                          bool listChanged);
    WebBodyPlan planUpload(const WebRequest& head);

    WebZoneBackend& m_backend;
    WebAppOptions m_options;
    WebUserStore m_users;
    WebSessions m_sessions;
    WebSignInThrottle m_throttle;
    WebWorkerPool m_workers;
    WebHostNames m_hosts;
    WebRefusalLog m_refusals;  // refusals in the log, summarised per kind and address
    std::shared_ptr<std::atomic_bool> m_alive;
    // After m_alive: its jobs may look at it until the pool has stopped.
    WebWorkerPool m_speech;
    std::shared_ptr<WebAnnouncers> m_announcers = std::make_shared<WebAnnouncers>();
    std::unique_ptr<WebPushHub> m_push;
    struct WebSocketEndpoint {
        bool adminOnly = false;
        WebSocketFactory factory;
        std::string farewell;  // sent before the guard closes the socket
    };
    std::unique_ptr<WebSocketGuard> m_guard;
    std::map<std::string, WebSocketEndpoint> m_webSockets;
};

// Milliseconds of the monotonic clock that sessions and throttling count in.
qint64 webNowMs();
// A JSON response with value (an object or an array) as its body.
WebResponse webJsonResponse(int status, const QJsonValue& value);
