// The zones: /api/v1/zones[/{id}[/start|/stop]], answered on the zones' thread by WebZoneBackend.

#include <QJsonArray>
#include <QJsonObject>

#include "core/RDLog.h"
#include "web/WebApp.h"
#include "web/WebJsonBody.h"
#include "web/WebMediaFiles.h"

namespace {

// A zone id from the path: a whole number from 1 up; 0 when it is not one.
int zoneId(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoi(text);
}

// A SIP password goes in, never out; operators see stream URLs (also as what a zone plays now)
// without their credentials.
QJsonObject withoutSecrets(QJsonObject zone, WebRole reader) {
    zone.remove(QStringLiteral("sipPassword"));
    if (reader != WebRole::Admin) {
        if (zone.contains(QStringLiteral("streamUrl"))) {
            zone.insert(QStringLiteral("streamUrl"),
                        WebApp::withoutCredentials(zone.value(QStringLiteral("streamUrl")).toString()));
        }
        QJsonObject levels = zone.value(QStringLiteral("levels")).toObject();
        if (levels.contains(QStringLiteral("source"))) {
            levels.insert(QStringLiteral("source"),
                          WebApp::withoutCredentials(levels.value(QStringLiteral("source")).toString()));
            zone.insert(QStringLiteral("levels"), levels);
        }
    }
    return zone;
}

// Fields that say where a zone's SIP account registers: changing one hands its password to that place.
bool movesSipAccount(const QJsonObject& fields, const QJsonObject& stored) {
    for (const char* name : {"sipServer", "sipPort", "sipProxyEnable", "sipProxyServer", "sipProxyPort"}) {
        if (fields.contains(name) && fields.value(name) != stored.value(name)) {
            return true;
        }
    }
    return false;
}

WebResponse unknownZone(const std::string& id) {
    return WebResponse::error(404, "no zone " + id);
}

// The lines of a playlist as the API takes it (an array or lines of text), without empty ones, as the
// zone stores and plays them (not trimmed: what is checked is what is opened).
QStringList playlistOf(const QJsonValue& value) {
    QStringList lines;
    if (value.isArray()) {
        for (const QJsonValue& line : value.toArray()) {
            lines << line.toString();
        }
    } else {
        lines = value.toString().split(QLatin1Char('\n'));
    }
    lines.removeAll(QString());
    return lines;
}

QString quoted(const QString& value) {
    return QLatin1Char('"') + QString::fromUtf8(logSafeText(value.left(300))) + QLatin1Char('"');
}

// Files and streams an admin gives a zone stay inside the media folder and on HTTP(S): the service
// would otherwise read any file it can, or reach any address, for whoever holds an admin session.
// What the zone already has (set by the window or quorvactl) is kept without a check.
QStringList sourceProblems(const QJsonObject& fields, const QJsonObject& stored, const QString& media) {
    QStringList problems;
    if (fields.contains(QStringLiteral("files"))) {
        const QStringList kept = playlistOf(stored.value(QStringLiteral("files")));
        for (const QString& file : playlistOf(fields.value(QStringLiteral("files")))) {
            const QString problem = kept.contains(file) ? QString() : WebMediaFiles::pathProblem(file, media);
            if (!problem.isEmpty()) {
                problems << QStringLiteral("the playlist file %1 %2").arg(quoted(file), problem);
            }
        }
    }
    const QString sound = fields.value(QStringLiteral("soundPath")).toString();
    if (!sound.isEmpty() && sound != stored.value(QStringLiteral("soundPath")).toString()) {
        if (const QString problem = WebMediaFiles::pathProblem(sound, media); !problem.isEmpty()) {
            problems << QStringLiteral("the bell sound %1 %2").arg(quoted(sound), problem);
        }
    }
    const QString url = fields.value(QStringLiteral("streamUrl")).toString();
    if (!url.isEmpty() && url != stored.value(QStringLiteral("streamUrl")).toString()) {
        if (const QString problem = WebMediaFiles::streamUrlProblem(url); !problem.isEmpty()) {
            problems << QStringLiteral("the stream URL %1 %2").arg(quoted(url), problem);
        }
    }
    return problems;
}

// The zone rules' answer to source problems, so that the pages show them like the rules' own.
WebZoneChange refusedSources(const QStringList& problems) {
    return {WebZoneChange::Refused,
            QStringLiteral("the zone was not stored: ") + problems.join("; "),
            problems,
            {}};
}

}  // namespace

void WebApp::listZones(WebCall& call) {
    onZones(call, [this](WebCall& call) {
        QJsonArray zones;
        for (const QJsonValue& zone : m_backend.zones()) {
            zones.append(withoutSecrets(zone.toObject(), call.session->role));
        }
        call.respond(webJsonResponse(200, zones));
    });
}

void WebApp::getZone(WebCall& call) {
    const int id = zoneId(call.params.at(0));
    if (id == 0) {
        return call.respond(unknownZone(call.params.at(0)));
    }
    onZones(call, [this, id](WebCall& call) {
        const std::optional<QJsonObject> zone = m_backend.zone(id);
        call.respond(zone ? webJsonResponse(200, withoutSecrets(*zone, call.session->role))
                          : unknownZone(call.params.at(0)));
    });
}

void WebApp::zoneChangeAnswer(WebCall& call, const WebZoneChange& change, int status, const char* what,
                              bool listChanged) {
    const QByteArray account = logSafeText(call.session->account);
    const std::string zone =
        call.params.empty() ? std::to_string(change.zone.value("id").toInt()) : call.params.at(0);
    const QByteArray zoneForLog = logSafeText(QString::fromStdString(zone));
    switch (change.outcome) {
        case WebZoneChange::Done:
            RDLOG("web: %s %s zone %s from %s\n", account.constData(), what, zoneForLog.constData(),
                  call.request.peerAddress.c_str());
            if (listChanged) {
                zonesChanged();
            }
            return call.respond(webJsonResponse(status, withoutSecrets(change.zone, call.session->role)));
        case WebZoneChange::Invalid:
            return call.respond(WebResponse::error(400, change.error.toStdString()));
        case WebZoneChange::Refused:
            return call.respond(
                webJsonResponse(422, QJsonObject{{"error", change.error},
                                                 {"problems", QJsonArray::fromStringList(change.problems)}}));
        case WebZoneChange::UnknownZone:
            return call.respond(unknownZone(zone));
        case WebZoneChange::Failed:
            RDLOG("web: %s: zone %s not %s: %s\n", account.constData(), zoneForLog.constData(), what,
                  qPrintable(change.error));
            return call.respond(WebResponse::error(500, change.error.toStdString()));
    }
}

void WebApp::addZone(WebCall& call) {
    QString error;
    std::optional<QJsonObject> fields = WebJsonBody::parseObject(call.request.body, {}, &error);
    if (!fields) {
        return call.respond(WebResponse::error(400, error.toStdString()));
    }
    onZones(call, [this, fields = std::move(*fields)](WebCall& call) {
        const QStringList problems = sourceProblems(fields, {}, m_backend.mediaDirectory());
        zoneChangeAnswer(call, problems.isEmpty() ? m_backend.addZone(fields) : refusedSources(problems), 201,
                         "added", true);
    });
}

void WebApp::updateZone(WebCall& call) {
    const int id = zoneId(call.params.at(0));
    QString error;
    std::optional<QJsonObject> fields = WebJsonBody::parseObject(call.request.body, {}, &error);
    if (id == 0) {
        return call.respond(unknownZone(call.params.at(0)));
    }
    if (!fields) {
        return call.respond(WebResponse::error(400, error.toStdString()));
    }
    onZones(call, [this, fields = std::move(*fields), id](WebCall& call) {
        // Re-pointing a SIP account that has a password needs that password again: else an admin could
        // send its registration, and the digest of the password, to a server of their choosing.
        const std::optional<QJsonObject> stored = m_backend.zone(id);
        if (stored && !stored->value("sipPassword").toString().isEmpty() &&
            movesSipAccount(fields, *stored) && fields.value("sipPassword").toString().isEmpty()) {
            const QString problem =
                QStringLiteral("changing where the SIP account registers needs its \"sipPassword\" again");
            return call.respond(webJsonResponse(
                422, QJsonObject{{"error", QStringLiteral("the zone was not stored: ") + problem},
                                 {"problems", QJsonArray{problem}}}));
        }
        const QStringList problems =
            stored ? sourceProblems(fields, *stored, m_backend.mediaDirectory()) : QStringList();
        zoneChangeAnswer(call,
                         problems.isEmpty() ? m_backend.updateZone(id, fields) : refusedSources(problems),
                         200, "changed", true);
    });
}

void WebApp::deleteZone(WebCall& call) {
    const int id = zoneId(call.params.at(0));
    if (id == 0) {
        return call.respond(unknownZone(call.params.at(0)));
    }
    onZones(call, [this, id](WebCall& call) {
        WebZoneChange change = m_backend.deleteZone(id);
        change.zone = change.outcome == WebZoneChange::Done ? QJsonObject{{"deleted", id}} : change.zone;
        zoneChangeAnswer(call, change, 200, "deleted", true);
    });
}

void WebApp::startZone(WebCall& call) {
    const int id = zoneId(call.params.at(0));
    if (id == 0) {
        return call.respond(unknownZone(call.params.at(0)));
    }
    onZones(call, [this, id](WebCall& call) {
        zoneChangeAnswer(call, m_backend.startZone(id), 200, "started", false);
    });
}

void WebApp::stopZone(WebCall& call) {
    const int id = zoneId(call.params.at(0));
    if (id == 0) {
        return call.respond(unknownZone(call.params.at(0)));
    }
    onZones(call, [this, id](WebCall& call) {
        zoneChangeAnswer(call, m_backend.stopZone(id), 200, "stopped", false);
    });
}
