#include "RDServices.h"

#include <QCoreApplication>
#include <QDir>

#include "OvaroSDK.h"
#include "RDConfigure.h"
#include "RDLocalize.h"
#include "RDLog.h"
#include "RDPaths.h"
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
    // The zone manager and the SIP trunk manager start here, in this order, before the devices.

    startDeviceSdk();
}

void startDeviceSdk() {
    OvaroSDK* sdk = OvaroSDK::createInstance();
    // The capture supervisor keeps retrying in the background if the adapter cannot be opened yet.
    const QString opened = sdk->openConfiguredAdapter(RDConfigure().network());
    RDLOG("device adapter: %s\n", opened.isEmpty() ? "none" : qPrintable(opened));
}

void stopDeviceSdk() { OvaroSDK::destroyInstance(); }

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
    stopDeviceSdk();
    // Then the SIP trunk manager and the zone manager (stopping every zone) stop here.
    // Close the zone database.
    RTPDatabase::closeInstance();
}

void stopLogging() {
    closeLogFile();
}

}  // namespace RDServices
