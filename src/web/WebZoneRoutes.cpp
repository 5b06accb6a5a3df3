// The zones: /api/v1/zones[/{id}[/start|/stop]], answered on the zones' thread by WebZoneBackend.

#include <QJsonArray>
#include <QJsonObject>

#include "core/RDLog.h"
#include "web/WebApp.h"
#include "web/WebJsonBody.h"

namespace {

// A zone id from the path: a whole number from 1 up; 0 when it is not one.
int zoneId(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoi(text);
}

// A SIP password goes in, never out.
QJsonObject withoutSecrets(QJsonObject zone) {
    zone.remove(QStringLiteral("sipPassword"));
    return zone;
}

WebResponse unknownZone(const std::string& id) {
    return WebResponse::error(404, "no zone " + id);
}

}  // namespace

void WebApp::listZones(WebCall& call) {
    onZones(call, [this](WebCall& call) {
        QJsonArray zones;
        for (const QJsonValue& zone : m_backend.zones()) {
            zones.append(withoutSecrets(zone.toObject()));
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
        call.respond(zone ? webJsonResponse(200, withoutSecrets(*zone)) : unknownZone(call.params.at(0)));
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
            return call.respond(webJsonResponse(status, withoutSecrets(change.zone)));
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
        zoneChangeAnswer(call, m_backend.addZone(fields), 201, "added", true);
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
        zoneChangeAnswer(call, m_backend.updateZone(id, fields), 200, "changed", true);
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
