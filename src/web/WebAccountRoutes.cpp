// The accounts (admin): /api/v1/accounts[/{name}]. Hashing runs on a worker.

#include <QJsonArray>
#include <QJsonObject>

#include "core/RDLog.h"
#include "web/WebApp.h"
#include "web/WebJsonBody.h"

// Answers with only the name and role name of each account, in the store's order.
void WebApp::listAccounts(WebCall& call) {
    QJsonArray accounts;
    for (const WebAccount& account : m_users.accounts()) {
        accounts.append(QJsonObject{{"name", account.name}, {"role", webRoleName(account.role)}});
    }
    call.respond(webJsonResponse(200, accounts));
}

// Checks stop at the first problem: the JSON shape, then the name, password and role in that
// order. Names are compared case-folded, so "Admin" is refused with 409 when "admin" exists. add
// on the worker may still refuse with 409, for example when another request took the name in
// between.
void WebApp::addAccount(WebCall& call) {
    QString error;
    std::optional<QJsonObject> body =
        WebJsonBody::parseObject(call.request.body,
                                 {{"name", WebJsonBody::Kind::String, true},
                                  {"role", WebJsonBody::Kind::String, true},
                                  {"password", WebJsonBody::Kind::String, true}},
                                 &error);
    if (!body) {
        return call.respond(WebResponse::error(400, error.toStdString()));
    }
    const QString name = body->value("name").toString();
    const std::optional<WebRole> role = webRoleFromName(body->value("role").toString());
    QString problem = WebUserStore::checkName(name);
    problem = problem.isEmpty() ? WebUserStore::checkPassword(body->value("password").toString()) : problem;
    problem = problem.isEmpty() && !role ? QStringLiteral("role must be \"admin\" or \"operator\"") : problem;
    if (!problem.isEmpty()) {
        return call.respond(WebResponse::error(400, problem.toStdString()));
    }
    for (const WebAccount& account : m_users.accounts()) {
        if (account.name.toCaseFolded() == name.toCaseFolded()) {
            return call.respond(WebResponse::error(
                409, "an account named \"" + account.name.toStdString() + "\" exists already"));
        }
    }
    // Adding, which includes hashing the password, runs on a worker; role is known to be set here,
    // because a missing one was refused above.
    onWorker(call, [this, body = std::move(*body), name, role](WebCall& call) {
        QString why;
        if (!m_users.add(name, *role, body.value("password").toString(), &why)) {
            return call.respond(WebResponse::error(409, why.toStdString()));
        }
        RDLOG("web: %s added account %s (%s) from %s\n", logSafeText(call.session->account).constData(),
              logSafeText(name).constData(), qPrintable(webRoleName(*role)),
              call.request.peerAddress.c_str());
        call.respond(webJsonResponse(201, QJsonObject{{"name", name}, {"role", webRoleName(*role)}}));
    });
}

// Both members are optional, but at least one is required. The role, the password and the
// account's existence are checked before any work is queued, so a refused request changes nothing.
void WebApp::updateAccount(WebCall& call) {
    const QString name = QString::fromStdString(call.params.at(0));
    QString error;
    std::optional<QJsonObject> body = WebJsonBody::parseObject(
        call.request.body,
        {{"role", WebJsonBody::Kind::String, false}, {"password", WebJsonBody::Kind::String, false}}, &error);
    if (!body) {
        return call.respond(WebResponse::error(400, error.toStdString()));
    }
    if (body->isEmpty()) {
        return call.respond(WebResponse::error(400, "give \"role\", \"password\" or both"));
    }
    std::optional<WebRole> role;
    // The assignment inside the condition keeps the parsed role; an unknown name such as "guest"
    // answers 400.
    if (body->contains("role") && !(role = webRoleFromName(body->value("role").toString()))) {
        return call.respond(WebResponse::error(400, "role must be \"admin\" or \"operator\""));
    }
    const QString problem = body->contains("password")
                                ? WebUserStore::checkPassword(body->value("password").toString())
                                : QString();
    if (!problem.isEmpty()) {
        return call.respond(WebResponse::error(400, problem.toStdString()));
    }
    if (!m_users.find(name)) {
        return call.respond(WebResponse::error(404, "no account named \"" + name.toStdString() + "\""));
    }
    onWorker(call, [this, body = std::move(*body), name, role](WebCall& call) {
        QString why;
        // The role is stored before the password, so a failing password answers 500 after the new
        // role has already been stored.
        if (role && !m_users.setRole(name, *role, &why)) {
            return call.respond(WebResponse::error(409, why.toStdString()));
        }
        if (body.contains("password") &&
            !m_users.setPassword(name, body.value("password").toString(), &why)) {
            return call.respond(WebResponse::error(500, why.toStdString()));
        }
        if (body.contains("password")) {
            m_sessions.removeAccount(name);  // signed in with the old password: sign in again
        }
        // The answer re-reads the stored account; one removed in between gives an empty role.
        const std::optional<WebAccount> account = m_users.find(name);
        RDLOG("web: %s changed account %s (%s%s) from %s\n", logSafeText(call.session->account).constData(),
              logSafeText(name).constData(), role ? qPrintable("role " + webRoleName(*role)) : "",
              body.contains("password") ? (role ? ", password" : "password") : "",
              call.request.peerAddress.c_str());
        call.respond(webJsonResponse(
            200, QJsonObject{{"name", name}, {"role", account ? webRoleName(account->role) : QString()}}));
    });
}

// The 404 is given before queuing; remove on the worker may still refuse with 409. After a
// removal, the account's sessions are removed too.
void WebApp::deleteAccount(WebCall& call) {
    const QString name = QString::fromStdString(call.params.at(0));
    if (!m_users.find(name)) {
        return call.respond(WebResponse::error(404, "no account named \"" + name.toStdString() + "\""));
    }
    onWorker(call, [this, name](WebCall& call) {
        QString why;
        if (!m_users.remove(name, false, &why)) {
            return call.respond(WebResponse::error(409, why.toStdString()));
        }
        m_sessions.removeAccount(name);
        RDLOG("web: %s deleted account %s from %s\n", logSafeText(call.session->account).constData(),
              logSafeText(name).constData(), call.request.peerAddress.c_str());
        call.respond(webJsonResponse(200, QJsonObject{{"deleted", name}}));
    });
}
