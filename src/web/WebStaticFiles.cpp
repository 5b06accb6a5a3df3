#include "web/WebStaticFiles.h"

#include <QDir>
#include <QFileInfo>

namespace WebStaticFiles {

namespace {

constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;

bool isPlainSegment(const QString& segment) {
    if (segment.isEmpty() || segment.startsWith(QLatin1Char('.')) || segment.size() > 128) {
        return false;
    }
    for (const QChar c : segment) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                        c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

QString contentTypeFor(const QString& suffix) {
    const QString kind = suffix.toLower();
    if (kind == "html") {
        return QStringLiteral("text/html; charset=utf-8");
    }
    if (kind == "js" || kind == "mjs") {
        return QStringLiteral("text/javascript; charset=utf-8");
    }
    if (kind == "css") {
        return QStringLiteral("text/css; charset=utf-8");
    }
    if (kind == "svg") {
        return QStringLiteral("image/svg+xml");
    }
    if (kind == "png") {
        return QStringLiteral("image/png");
    }
    if (kind == "ico") {
        return QStringLiteral("image/x-icon");
    }
    if (kind == "json") {
        return QStringLiteral("application/json; charset=utf-8");
    }
    if (kind == "woff2") {
        return QStringLiteral("font/woff2");
    }
    return {};
}

Found resolve(const QString& root, const std::string& path) {
    QString relative = QString::fromStdString(path);
    if (relative == QLatin1String("/")) {
        relative = QStringLiteral("/index.html");
    }
    const QStringList segments = relative.mid(1).split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (!isPlainSegment(segment)) {
            return {};
        }
    }
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty()) {
        return {};
    }
    const QFileInfo file(QDir(realRoot).filePath(segments.join(QLatin1Char('/'))));
    const QString real = file.canonicalFilePath();  // empty when missing; links resolved
    const QFileInfo target(real);
    const QString type = contentTypeFor(target.suffix());
    if (real.isEmpty() || !real.startsWith(realRoot + QLatin1Char('/')) || !target.isFile() ||
        type.isEmpty() || target.size() > kMaxFileBytes) {
        return {};
    }
    return {real, type};
}

}  // namespace WebStaticFiles
