// The service's log (admin) and the language tables the pages are written in (public).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "core/RDLocalize.h"
#include "web/WebApp.h"
#include "web/WebLogTail.h"

namespace {

constexpr qint64 kMaxLanguageFileBytes = 1024 * 1024;

QMap<QString, QString> readTable(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxLanguageFileBytes) {
        return {};
    }
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    }
    return RDLocalize::parseLanguageText(QString::fromUtf8(bytes));
}

QStringList languageNames(const QString& directory) {
    QStringList names;
    for (const QFileInfo& info : QDir(directory).entryInfoList({"*.txt"}, QDir::Files, QDir::Name)) {
        names << info.completeBaseName();
    }
    return names;
}

}  // namespace

void WebApp::readLog(WebCall& call) {
    bool ok = true;
    const std::string text = call.request.queryValue("lines");
    const int lines = text.empty() ? 200 : QString::fromStdString(text).toInt(&ok);
    if (!ok || lines < 1 || lines > WebLogTail::kMaxLines) {
        return call.respond(WebResponse::error(
            400, "lines must be a whole number from 1 to " + std::to_string(WebLogTail::kMaxLines)));
    }
    onWorker(call, [this, lines](WebCall& call) {
        const QString path = m_backend.logFilePath();
        const WebLogTail::Chunk chunk = WebLogTail::last(path, lines);
        call.respond(webJsonResponse(200, QJsonObject{{"file", path},
                                                      {"size", chunk.end},
                                                      {"lines", QJsonArray::fromStringList(chunk.lines)}}));
    });
}

void WebApp::listLanguages(WebCall& call) {
    QJsonArray languages;
    for (const QString& name : languageNames(m_options.languageDirectory)) {
        const QString own =
            readTable(QDir(m_options.languageDirectory).filePath(name + ".txt")).value(name.toLower());
        languages.append(QJsonObject{{"name", name}, {"displayName", own.isEmpty() ? name : own}});
    }
    call.respond(webJsonResponse(200, languages));
}

void WebApp::languageTexts(WebCall& call) {
    const QString name = QString::fromStdString(call.params.at(0));
    if (!languageNames(m_options.languageDirectory).contains(name)) {
        return call.respond(WebResponse::error(404, "no language \"" + name.toStdString() + "\""));
    }
    const QMap<QString, QString> table = readTable(QDir(m_options.languageDirectory).filePath(name + ".txt"));
    QJsonObject texts;
    for (auto it = table.begin(); it != table.end(); ++it) {
        texts.insert(it.key(), it.value());
    }
    call.respond(webJsonResponse(200, texts));
}
