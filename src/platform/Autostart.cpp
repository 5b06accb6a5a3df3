#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/RDLog.h"

namespace Autostart {

namespace {

// One argument of an Exec line of a desktop entry: quoted, with the characters that are special
// inside quotes escaped, then escaped again as a desktop-entry string value, "%" doubled.
QString execArgument(const QString& argument) {
    QString inQuotes;
    for (const QChar c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            inQuotes += '\\';
        }
        inQuotes += c;
    }
    QString value = QStringLiteral("\"%1\"").arg(inQuotes);
    value.replace('\\', QStringLiteral("\\\\"));
    value.replace('%', QStringLiteral("%%"));
    return value;
}

QString entryText(const QString& command) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Quorva Audio Manager\n"
               "Comment=Manager for networked IP audio devices\n"
               "Exec=%1\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(command);
}

QString readExec(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Exec=")) {
            return QString::fromUtf8(line.mid(5)).trimmed();
        }
    }
    return QString();
}

}  // namespace

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) +
           QStringLiteral("/autostart/quorva-audio-manager.desktop");
}

bool isRegistered() {
    return QFileInfo::exists(entryPath());
}

QString registeredCommand() {
    return readExec(entryPath());
}

bool setRunAtStartup(bool enabled, const QString& executable) {
    const QString path = entryPath();
    if (!enabled) {
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            RDLOG("remove autostart entry %s failed\n", qPrintable(path));
        }
        return true;
    }
    const QString program =
        QFileInfo(executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable)
            .absoluteFilePath();
    const QString command = execArgument(QDir::toNativeSeparators(program));
    if (readExec(path) == command) {
        return true;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(command).toUtf8()) < 0 || !file.commit()) {
        RDLOG("write autostart entry %s failed\n", qPrintable(path));
    }
    return true;
}

}  // namespace Autostart
