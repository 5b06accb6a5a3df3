// The media folder (admin): /api/v1/media[/{name}]. An upload streams into a hidden file of the
// folder, is checked by FFmpeg on a worker, and only then takes its name.

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <cerrno>

#include "core/RDLog.h"
#include "web/WebApp.h"
#include "web/WebMediaFiles.h"
#include "web/auth/WebPassword.h"

WebBodyPlan WebApp::planUpload(const WebRequest& head) {
    WebBodyPlan plan;
    const QString name = QString::fromStdString(head.queryValue("name"));
    const QString problem = WebMediaFiles::checkName(name);
    if (!problem.isEmpty()) {
        plan.refuse = WebResponse::error(400, "?name=: " + problem.toStdString());
        return plan;
    }
    const QDir folder(m_backend.mediaDirectory());
    if (!folder.mkpath(QStringLiteral("."))) {
        plan.refuse = WebResponse::error(500, "the media folder cannot be created");
        return plan;
    }
    if (QFileInfo::exists(folder.filePath(name))) {
        plan.refuse =
            WebResponse::error(409, "a media file named \"" + name.toStdString() + "\" exists already");
        return plan;
    }
    plan.toFile = folder
                      .filePath(QStringLiteral(".upload-%1.%2")
                                    .arg(QString::fromLatin1(WebPassword::randomToken(12)),
                                         QFileInfo(name).suffix().toLower()))
                      .toStdString();
    plan.maxBytes = m_options.maxUploadBytes;
    plan.timeout = m_options.uploadTimeout;
    return plan;
}

void WebApp::uploadMedia(WebCall& call) {
    const QString upload = QString::fromStdString(call.request.bodyFile);
    if (upload.isEmpty()) {
        return call.respond(WebResponse::error(400, "the request has no body; send the file's bytes"));
    }
    const QString name = QString::fromStdString(call.request.queryValue("name"));
    onWorker(call, [this, upload, name](WebCall& call) {
        const QString problem = WebMediaFiles::audioProblem(upload);
        if (!problem.isEmpty()) {
            QFile::remove(upload);
            RDLOG("web: upload of %s by %s from %s refused: %s\n", logSafeText(name).constData(),
                  logSafeText(call.session->account).constData(), call.request.peerAddress.c_str(),
                  qPrintable(problem));
            return call.respond(WebResponse::error(
                422, QStringLiteral("\"%1\" was not stored: %2").arg(name, problem).toStdString()));
        }
        const QString target = QDir(m_backend.mediaDirectory()).filePath(name);
        // link() never replaces a file that appeared meanwhile, unlike rename().
        const bool linked =
            ::link(QFile::encodeName(upload).constData(), QFile::encodeName(target).constData()) == 0;
        const int error = errno;
        QFile::remove(upload);
        if (!linked) {
            return call.respond(error == EEXIST
                                    ? WebResponse::error(409, "a media file of that name exists already")
                                    : WebResponse::error(500, "the file could not be stored"));
        }
        const qint64 size = QFileInfo(target).size();
        RDLOG("web: %s uploaded %s (%lld bytes) from %s\n", logSafeText(call.session->account).constData(),
              logSafeText(name).constData(), static_cast<long long>(size), call.request.peerAddress.c_str());
        call.respond(webJsonResponse(201, QJsonObject{{"name", name}, {"path", target}, {"size", size}}));
    });
}

void WebApp::listMedia(WebCall& call) {
    onZones(call, [this](WebCall& call) {
        QStringList inUse = m_backend.filesInUse();
        onWorker(call, [this, inUse = std::move(inUse)](WebCall& call) {
            const QString folder = m_backend.mediaDirectory();
            call.respond(webJsonResponse(
                200, QJsonObject{{"directory", folder}, {"files", WebMediaFiles::list(folder, inUse)}}));
        });
    });
}

void WebApp::deleteMedia(WebCall& call) {
    const QString name = QString::fromStdString(call.params.at(0));
    const QString path = QDir(m_backend.mediaDirectory()).filePath(name);
    if (!WebMediaFiles::checkName(name).isEmpty() || !QFileInfo(path).isFile()) {
        return call.respond(WebResponse::error(404, "no media file \"" + name.toStdString() + "\""));
    }
    onZones(call, [this, name, path](WebCall& call) {
        // Compared by real path on a worker: a zone may name the file by another spelling or a link.
        onWorker(call, [name, path, inUse = m_backend.filesInUse()](WebCall& call) {
            if (WebMediaFiles::realPaths(inUse).contains(QFileInfo(path).canonicalFilePath())) {
                return call.respond(
                    WebResponse::error(409, "\"" + name.toStdString() + "\" is used by a zone"));
            }
            if (!QFile::remove(path)) {
                return call.respond(
                    WebResponse::error(500, "\"" + name.toStdString() + "\" could not be deleted"));
            }
            RDLOG("web: %s deleted media file %s from %s\n", logSafeText(call.session->account).constData(),
                  logSafeText(name).constData(), call.request.peerAddress.c_str());
            call.respond(webJsonResponse(200, QJsonObject{{"deleted", name}}));
        });
    });
}
