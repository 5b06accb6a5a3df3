#pragma once
// The process-wide services of the program, brought up and torn down in a fixed order. Shared by
// the window program and the command line's "serve". Main thread.

#include <QString>
#include <functional>

class ZoneManager;
class ZoneStoreWatcher;

namespace ProcessServices {

// Log start-up: the log folder, the purge of old logs and this run's file. Returns the file path.
QString startLogging();
// Data start-up: organisation and application names, the database folder and the services that
// live for the whole run (the zone database, the zone manager, the device client unless not wanted:
// the headless zone service has no use for raw frames).
// configureZones runs on the new zone manager before any zone is read, so that settings such as the
// outgoing interface or the scheduler's clock hold from the first zone start on.
// The SIP trunk listens from sipPort (0 or less: the "sip port" of "conf.ini"); it registers the
// accounts only while this program runs the schedules of the data folder (the other program on the
// folder, window or zone service, does otherwise) and takes them over when that program ends.
// The zones are read again whenever the database file changes (zoneStoreWatcher); a database that
// could not be opened at start-up is tried again the same way, and read once it opens.
void startDataServices(bool withDeviceClient = true,
                       const std::function<void(ZoneManager*)>& configureZones = {}, int sipPort = 0);
// The watch on the zone database, while the data services run (null without a database).
ZoneStoreWatcher* zoneStoreWatcher();
// A new SIP port: the SIP trunk stops, listens from port and registers every SIP trunk zone again.
// False when it cannot listen (the log says why).
bool restartSipTrunk(int port);
// The device client on the adapter named by "network" in "conf.ini", or the fallback adapter.
void startDeviceClient();
// Closes the device client's capture and deletes it; one of the first steps of stopDataServices (after the
// main window).
void stopDeviceClient();
// Configuration defaults and the language named in "conf.ini".
void loadConfiguration();
// Shutdown in reverse order of start-up; each step does nothing for a service never created.
void stopDataServices();
void stopLogging();

}  // namespace ProcessServices
