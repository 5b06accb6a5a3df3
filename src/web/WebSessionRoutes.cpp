// Sign-in, sign-out and the own password: /api/v1/session.

#include <QJsonObject>

#include "core/RDLog.h"
#include "web/WebApp.h"
#include "web/WebJsonBody.h"
#include "web/auth/WebPassword.h"
#include "web/http/WebCookies.h"

namespace {

// The same words whichever of the two was wrong.
const char* const kWrongSignIn = "The user name or password is not right.";

std::string sessionCookie(const WebRequest& request, const QByteArray& id, long maxAge) {
    WebCookies::Attributes attributes;
    attributes.secure = request.secure;
    attributes.maxAgeSeconds = maxAge;
    return WebCookies::setCookie(WebApp::sessionCookieName(request.secure), id.toStdString(), attributes);
}

// 429 with the seconds to wait, in the answer and in Retry-After.
WebResponse tooManyTries(qint64 seconds, const char* text) {
    WebResponse response = webJsonResponse(
        429, QJsonObject{{"error", QString::fromLatin1(text).arg(seconds)}, {"retryAfter", seconds}});
    response.headers.emplace_back("Retry-After", std::to_string(seconds));
    return response;
}

}  // namespace

void WebApp::getSession(WebCall& call) {
    const bool accountsExist = !m_users.accounts().isEmpty();
    QJsonObject answer{{"signedIn", call.session.has_value()},
                       {"accountsExist", accountsExist},
                       {"firstAccountCommand", "quorvactl user add NAME --role admin"}};
    if (call.session) {
        answer.insert("account", call.session->account);
        answer.insert("role", webRoleName(call.session->role));
        answer.insert("mustChangePassword", call.session->mustChangePassword);
    }
    call.respond(webJsonResponse(200, answer));
}

WebResponse WebApp::passwordChangeRequired() {
    return webJsonResponse(403, QJsonObject{{"error", "choose a new password first"},
                                            {"mustChangePassword", true}});
}

QByteArray WebApp::signInNameForLog(const QString& name) {
    if (m_users.find(name)) {
        return logSafeText(name);
    }
    return logSafeText(name.left(3)) + (name.size() > 3 ? "..." : "");
}

void WebApp::signIn(WebCall& call) {
    QString error;
    const std::optional<QJsonObject> body = WebJsonBody::parseObject(
        call.request.body,
        {{"name", WebJsonBody::Kind::String, true}, {"password", WebJsonBody::Kind::String, true}}, &error);
    if (!body) {
        return call.respond(WebResponse::error(400, error.toStdString()));
    }
    const QString name = body->value("name").toString();
    const QString password = body->value("password").toString();
    const QString address = QString::fromStdString(call.request.peerAddress);
    // A client that holds a session of this account is spared the account's wait.
    const bool holdsSession =
        call.session && call.session->account.toCaseFolded() == name.left(64).toCaseFolded();
    const qint64 waitMs = m_throttle.reserve(name, address, webNowMs(), holdsSession);
    if (waitMs > 0) {
        const qint64 seconds = (waitMs + 999) / 1000;
        if (m_refusals.admit("sign-in wait", call.request.peerAddress)) {
            RDLOG("web: sign-in as \"%s\" from %s refused: too many failures, %lld s to wait\n",
                  signInNameForLog(name).constData(), call.request.peerAddress.c_str(),
                  static_cast<long long>(seconds));
        }
        return call.respond(tooManyTries(seconds, "Too many failed sign-ins. Try again in %1 s."));
    }
    const bool queued = onWorker(call, [this, name, password, address](WebCall& call) {
        // A password longer than any we store is not worth hashing.
        const std::optional<WebAccount> account =
            password.size() <= 1024 ? m_users.verify(name, password) : std::nullopt;
        if (!account) {
            if (m_refusals.admit("sign-in", call.request.peerAddress)) {
                RDLOG("web: sign-in as \"%s\" from %s failed\n", signInNameForLog(name).constData(),
                      call.request.peerAddress.c_str());
            }
            return call.respond(WebResponse::error(401, kWrongSignIn));
        }
        m_throttle.succeeded(name, address, webNowMs());
        if (call.session) {
            m_sessions.removeByKey(call.session->key);  // the session the client came with ends here
        }
        WebSession session;
        session.account = account->name;
        session.role = account->role;
        session.passwordStamp = WebPassword::digest(account->passwordHash);
        session.address = address;
        session.mustChangePassword = account->mustChangePassword;
        const QByteArray id = m_sessions.create(session, webNowMs());
        if (id.isEmpty()) {
            return call.respond(WebResponse::error(500, "no session could be made"));
        }
        RDLOG("web: %s (%s) signed in from %s\n", logSafeText(account->name).constData(),
              qPrintable(webRoleName(account->role)), call.request.peerAddress.c_str());
        WebResponse response = webJsonResponse(200, QJsonObject{{"account", account->name},
                                                                 {"role", webRoleName(account->role)},
                                                                 {"mustChangePassword",
                                                                  account->mustChangePassword}});
        response.headers.emplace_back("Set-Cookie", sessionCookie(call.request, id, -1));
        call.respond(response);
    });
    if (!queued) {
        m_throttle.cancel(name, address);  // answered 503 without a try
    }
}

void WebApp::signOut(WebCall& call) {
    if (call.session) {
        m_sessions.removeByKey(call.session->key);
        RDLOG("web: %s signed out from %s\n", logSafeText(call.session->account).constData(),
              call.request.peerAddress.c_str());
    }
    WebResponse response = webJsonResponse(200, QJsonObject{{"signedIn", false}});
    response.headers.emplace_back("Set-Cookie", sessionCookie(call.request, QByteArray(), 0));
    call.respond(response);
}

void WebApp::changeOwnPassword(WebCall& call) {
    QString error;
    std::optional<QJsonObject> body =
        WebJsonBody::parseObject(call.request.body,
                                 {{"currentPassword", WebJsonBody::Kind::String, true},
                                  {"newPassword", WebJsonBody::Kind::String, true}},
                                 &error);
    if (!body) {
        return call.respond(WebResponse::error(400, error.toStdString()));
    }
    const QString problem = WebUserStore::checkPassword(body->value("newPassword").toString());
    if (!problem.isEmpty()) {
        return call.respond(WebResponse::error(400, problem.toStdString()));
    }
    if (call.session->mustChangePassword &&
        body->value("newPassword").toString() == body->value("currentPassword").toString()) {
        return call.respond(WebResponse::error(400, "choose a password other than the one you were given"));
    }
    // Each check of the current password hashes: a session gets as few free tries as a sign-in.
    const QByteArray sessionKey = call.session->key;
    if (const qint64 waitMs = m_throttle.reserveSession(sessionKey, webNowMs()); waitMs > 0) {
        const qint64 seconds = (waitMs + 999) / 1000;
        RDLOG("web: password change of %s from %s refused: too many wrong passwords, %lld s to wait\n",
              logSafeText(call.session->account).constData(), call.request.peerAddress.c_str(),
              static_cast<long long>(seconds));
        return call.respond(tooManyTries(seconds, "Too many wrong passwords. Try again in %1 s."));
    }
    onWorker(call, [this, body = std::move(*body)](WebCall& call) {
        const WebSession& session = *call.session;
        if (!m_users.verify(session.account, body.value("currentPassword").toString())) {
            return call.respond(WebResponse::error(403, "the current password is not right"));
        }
        m_throttle.sessionSucceeded(session.key);
        QString why;
        if (!m_users.setPassword(session.account, body.value("newPassword").toString(), &why)) {
            return call.respond(WebResponse::error(500, why.toStdString()));
        }
        // Other sessions of the account end; this one goes on with the new password.
        m_sessions.removeAccount(session.account, session.key);
        const std::optional<WebAccount> account = m_users.find(session.account);
        WebSession renewed = session;
        renewed.passwordStamp = account ? WebPassword::digest(account->passwordHash) : QByteArray();
        renewed.mustChangePassword = false;
        m_sessions.removeByKey(session.key);
        const QByteArray id = m_sessions.create(renewed, webNowMs());
        RDLOG("web: %s changed their password from %s\n", logSafeText(session.account).constData(),
              call.request.peerAddress.c_str());
        WebResponse response = webJsonResponse(200, QJsonObject{{"account", session.account}});
        response.headers.emplace_back("Set-Cookie", sessionCookie(call.request, id, -1));
        call.respond(response);
    });
}
