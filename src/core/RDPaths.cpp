#include "core/RDPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace RDPaths {

QString applicationDirectory() {
    return QCoreApplication::applicationDirPath();
}

// Installed layout: <prefix>/bin/<program> beside <prefix>/share/quorva-audio-manager.
static QString installedShareDirectory(const QString& executableDirectory) {
    return QDir::cleanPath(executableDirectory + QStringLiteral("/../share/quorva-audio-manager"));
}

QString chooseReadOnlyDataDirectory(const QString& executableDirectory) {
    if (QFileInfo(executableDirectory + QStringLiteral("/language")).isDir()) {
        return executableDirectory;
    }
    const QString shared = installedShareDirectory(executableDirectory);
    return QFileInfo(shared).isDir() ? shared : executableDirectory;
}

QString readOnlyDataDirectory() {
    static const QString directory = chooseReadOnlyDataDirectory(applicationDirectory());
    return directory;
}

bool isInstalled() {
    return readOnlyDataDirectory() != applicationDirectory();
}

QString portableDirectory() {
    return isInstalled() ? QString() : applicationDirectory();
}

bool isWritableDirectory(const QString& path) {
    if (path.isEmpty() || !QDir().mkpath(path)) {
        return false;
    }
    QTemporaryFile probe(QDir(path).filePath(".write-probe-XXXXXX"));
    return probe.open();
}

QString chooseDataDirectory(const QString& overridden, const QString& besideExecutable,
                            const QString& perUser) {
    if (!overridden.isEmpty()) {
        QDir().mkpath(overridden);
        return QDir(overridden).absolutePath();
    }
    if (isWritableDirectory(besideExecutable)) {
        return besideExecutable;
    }
    QDir().mkpath(perUser);
    return perUser;
}

// Fixed per-user folder, so that every program of the project (window and command line) shares it.
static QString perUserDataDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorva/Quorva Audio Manager");
}

QString dataDirectory() {
    static const QString directory = chooseDataDirectory(qEnvironmentVariable("QUORVA_DATA_DIR"),
                                                         portableDirectory(), perUserDataDirectory());
    return directory;
}

QString logDirectory() {
    return QStringLiteral("%1/log").arg(dataDirectory());
}

QString databaseDirectory() {
    return QStringLiteral("%1/Database").arg(dataDirectory());
}

QString languageDirectory() {
    return QStringLiteral("%1/language").arg(readOnlyDataDirectory());
}

QString soundsDirectory() {
    return QStringLiteral("%1/sounds").arg(readOnlyDataDirectory());
}

QString chooseConfigurationFile(const QString& overriddenData, const QString& besideExecutable,
                                const QString& perUserConfig) {
    QString folder;
    if (!overriddenData.isEmpty()) {
        folder = QDir(overriddenData).absolutePath();
    } else if (isWritableDirectory(besideExecutable)) {
        folder = besideExecutable;
    } else {
        folder = perUserConfig;
    }
    return QDir(folder).filePath(QStringLiteral("conf.ini"));
}

bool migrateConfiguration(const QString& legacy, const QString& target) {
    const QFileInfo from(legacy);
    if (QFileInfo::exists(target) || !from.isFile() ||
        from.absoluteFilePath() == QFileInfo(target).absoluteFilePath()) {
        return false;
    }
    QDir().mkpath(QFileInfo(target).absolutePath());
    return QFile::copy(legacy, target);
}

// Fixed per-user folder, shared by the window and the command line like the data folder.
static QString perUserConfigDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quorva/Quorva Audio Manager");
}

QString configurationFile() {
    static const QString file = [] {
        const QString chosen = chooseConfigurationFile(qEnvironmentVariable("QUORVA_DATA_DIR"),
                                                       portableDirectory(), perUserConfigDirectory());
        // Earlier versions kept the file in the working directory: carry its settings over once.
        if (migrateConfiguration(QStringLiteral("conf.ini"), chosen)) {
            qInfo("settings taken over from %s into %s",
                  qPrintable(QFileInfo(QStringLiteral("conf.ini")).absoluteFilePath()), qPrintable(chosen));
        }
        return chosen;
    }();
    return file;
}

}  // namespace RDPaths
