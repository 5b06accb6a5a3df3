#include "app/ProcessServices.h"

#include <QCoreApplication>
#include <QDir>

#include "core/RDConfigure.h"
#include "core/RDLocalize.h"
#include "core/RDLog.h"
#include "core/RDPaths.h"
#include "device/DeviceClient.h"
#include "platform/SecureStart.h"
#include "service/ZoneStoreWatcher.h"
#include "zones/manager/ZoneManager.h"
#include "zones/siptrunk/SipTrunk.h"
#include "zones/store/ZoneStore.h"

namespace ProcessServices {

namespace {
ZoneStoreWatcher* g_zoneStoreWatcher = nullptr;
}  // namespace

QString startLogging() {
    const QString path = initLogging(RDPaths::logDirectory());
    const QStringList dropped = SecureStart::droppedSettings();
    if (!dropped.isEmpty()) {
        RDLOG(
            "started with raised privileges (the capture permission): ignored %s, through which Qt would "
            "load code from a folder of the caller's choosing\n",
            qPrintable(dropped.join(QStringLiteral(", "))));
    }
    return path;
}

void startDataServices(bool withDeviceClient, const std::function<void(ZoneManager*)>& configureZones,
                       int sipPort) {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorva"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorva Audio Manager"));
    if (!QDir().mkpath(RDPaths::databaseDirectory())) {
        RDLOG("create database folder %s failed\n", qPrintable(RDPaths::databaseDirectory()));
    }
    // Open the zone database. One that cannot be opened now (locked, half copied, damaged) is kept
    // as it is and tried again by the watch below; the program runs without zones meanwhile.
    const bool opened = ZoneStore::openInstance();
    // The zone manager and its scheduler, on the database (or without one); the stored zones are
    // read at once, so that their schedules run before any window shows them.
    // One program at a time runs the schedules of a data folder: the window and a "quorvactl serve"
    // on the same zones would send every scheduled zone twice.
    ZoneManager* manager = ZoneManager::createInstance(
        ZoneStore::instance(), QDir(RDPaths::dataDirectory()).filePath(QStringLiteral("scheduler.lock")));
    if (configureZones) {
        configureZones(manager);
    }
    bool loaded = false;
    int zones = 0;
    if (opened) {  // a second try at once would only wait for a lock once more
        zones = static_cast<int>(manager->loadZones(&loaded).size());
    }
    const char* why = !opened ? ", the zone database is not open" : ", the zone database could not be read";
    RDLOG("%d zones loaded%s\n", zones, loaded ? "" : why);
    // The SIP trunk after the zone manager, before the devices; its accounts register once the
    // devices are set up. Like the schedules, one program per data folder registers them: two would
    // both answer every call and page every zone twice.
    SipTrunk* sip = SipTrunk::createInstance(sipPort);
    sip->followScheduler(manager);
    if (withDeviceClient) {
        startDeviceClient();
    }
    // Edits of other programs (and a database locked or restored for a while) reach the schedules.
    if (ZoneStore::instance()) {
        g_zoneStoreWatcher = new ZoneStoreWatcher(manager, ZoneStore::instance());
        if (!loaded) {
            g_zoneStoreWatcher->zonesRead(false, zones);  // tried again a few seconds later
        }
    }
    sip->postReload();
}

ZoneStoreWatcher* zoneStoreWatcher() {
    return g_zoneStoreWatcher;
}

bool restartSipTrunk(int port) {
    SipTrunk* sip = SipTrunk::instance();
    if (!sip) {
        return false;
    }
    const bool listening = sip->restart(port) == 0;
    sip->postReload();
    return listening;
}

void startDeviceClient() {
    DeviceClient* client = DeviceClient::createInstance();
    // The capture supervisor keeps retrying in the background if the adapter cannot be opened yet.
    const QString opened = client->openConfiguredAdapter(RDConfigure().network());
    RDLOG("device adapter: %s\n", opened.isEmpty() ? "none" : qPrintable(opened));
}

void stopDeviceClient() {
    DeviceClient::destroyInstance();
}

void loadConfiguration() {
    RDConfigure configure;
    configure.initDefaults();
    RDLocalize::setLanguageDirectory(RDPaths::languageDirectory());
    const QString language = configure.language();
    if (!RDLocalize::loadLanguage(language)) {
        RDLOG("language %s not found in %s\n", qPrintable(language),
              qPrintable(RDPaths::languageDirectory()));
    } else {
        RDLOG("language %s loaded from %s\n", qPrintable(language), qPrintable(RDPaths::languageDirectory()));
    }
}

void stopDataServices() {
    delete g_zoneStoreWatcher;
    g_zoneStoreWatcher = nullptr;
    stopDeviceClient();
    // Then the SIP trunk manager, then the zone manager: every zone and the manager's threads are
    // stopped while the database is still open.
    SipTrunk::shutdown();
    ZoneManager::destroyInstance();
    // Close the zone database.
    ZoneStore::closeInstance();
}

void stopLogging() {
    closeLogFile();
}

}  // namespace ProcessServices
