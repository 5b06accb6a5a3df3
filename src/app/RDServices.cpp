#include "RDServices.h"

#include <QCoreApplication>
#include <QDir>

#include "RDConfigure.h"
#include "RDLocalize.h"
#include "RDLog.h"
#include "RDPaths.h"
#include "RDRTPManager.h"
#include "RTPDatabase.h"

namespace RDServices {

QString startLogging() {
    return initLogging(RDPaths::logDirectory());
}

void startDataServices() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorva"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorva Audio Manager"));
    if (!QDir().mkpath(RDPaths::databaseDirectory())) {
        RDLOG("create database folder %s failed\n", qPrintable(RDPaths::databaseDirectory()));
    }
    // Open the zone database; without it the program runs on, without zone storage.
    RTPDatabase::openInstance();
    // The zone manager and its scheduler, on the database (or without one).
    RDRTPManager::createInstance(RTPDatabase::instance());
    // The SIP trunk manager comes next, once SIP trunk zones exist.
}

void loadConfiguration() {
    RDConfigure configure;
    configure.initDefaults();
    RDLocalize::setLanguageDirectory(RDPaths::languageDirectory());
    const QString language = configure.language();
    if (!RDLocalize::loadLanguage(language)) {
        RDLOG("language %s not found in %s\n", qPrintable(language),
              qPrintable(RDPaths::languageDirectory()));
    }
}

void stopDataServices() {
    // Stop every zone and the manager's threads while the database is still open.
    RDRTPManager::destroyInstance();
    // Close the zone database.
    RTPDatabase::closeInstance();
}

void stopLogging() {
    closeLogFile();
}

}  // namespace RDServices
