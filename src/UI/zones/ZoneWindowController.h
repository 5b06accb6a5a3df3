#pragma once
// The zone window's way to the zones: storage and start/stop through the zone manager, and the
// manager's change notification and level reports turned into signals on the GUI thread.
// When a zone service ("quorvactl serve") runs on the same data folder, the zones it runs are shown
// as running with its levels, and starts and stops go to it, so that no zone gets a second sender.
// The service is asked without blocking, while the window is watched.
// GUI thread, except onZonesChanged (the manager's operation thread) and onZoneLevels (its level
// thread), which only hand over to the GUI thread.

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <mutex>

#include "UI/kit/AudioDeviceList.h"
#include "zones/manager/ZoneManager.h"

class ZoneServiceClient;

class ZoneWindowController : public QObject, public ZoneManagerObserver, public ZoneLevelObserver {
    Q_OBJECT
public:
    // How often the zone service is asked for its zones, and how often while it plays zones whose
    // levels are shown.
    static constexpr int kServicePollMs = 1000;
    static constexpr int kServiceLevelPollMs = 200;

    // manager: not owned; may be null (no zone storage: every operation fails, nothing is listed).
    explicit ZoneWindowController(ZoneManager* manager, QObject* parent = nullptr);
    ~ZoneWindowController() override;

    ZoneManager* manager() const { return m_manager; }
    // The stored zones with their run states (here or in the zone service); *ok false when they could
    // not be read.
    QList<ZoneEntry> loadZones(bool* ok = nullptr);
    bool addZone(const ZoneRecord& zone, int* newId = nullptr);
    bool updateZone(const ZoneRecord& zone);
    bool setSortIndex(int id, int index);
    bool deleteZone(const ZoneRecord& zone);
    // Starts the zone here, or asks the zone service when one answers and this program does not run
    // the schedules of the data folder (true then means "asked": a refusal arrives later as
    // message()).
    bool startZone(const ZoneRecord& zone);
    // Stops the zone where it runs.
    void stopZone(int id);
    bool isRunning(int id);
    ZoneRunState runState(int id);
    void clearFiredEvents(int id);
    void notifyChanged();
    // The PC's capture endpoints and playback endpoints (captured in loopback), from the sound server;
    // empty when it cannot be reached.
    static QList<AudioDeviceEntry> captureDevices();
    // The registration state of a SIP trunk zone's account (0 when not known): this program's when it
    // owns the SIP trunk of the data folder, else the one the zone service reports.
    int registrationState(const ZoneRecord& zone);
    // The zone's SIP settings were changed in the editor: its old account is unregistered and the
    // new one registered at once.
    void updateSipAccount(const ZoneRecord& before, const ZoneRecord& after);

    // While watched (the window shows): level reports, which wake a thread ten times a second, and
    // the zone service's state.
    void setWatching(bool watching);
    bool isWatching() const { return m_watching; }
    // The control socket of the zone service to follow (by default the one of this data folder).
    void setServicePath(const QString& path);
    // True while a zone service answers; the zones it runs. Starts go to it only while this program
    // does not hold the scheduler's lock of the data folder.
    bool serviceAnswers() const { return m_serviceUp; }
    QMap<int, ZoneRunState> serviceZones() const { return m_serviceStates; }
    // Asks the zone service for its state now (the answer arrives later).
    void refreshService();
    // Looks at this program's registration states (while it owns the SIP trunk); zonesChanged when
    // they changed. Done with every poll of the service while watched.
    void refreshLocalSipStates();

    void onZonesChanged(ZoneManager* manager) override;
    void onZoneLevels(ZoneManager* manager, const QList<ZoneLevels>& levels) override;

signals:
    // On the GUI thread (queued): zones were started, stopped or changed, here or in the service.
    void zonesChanged();
    // On the GUI thread, at most one per level report: the latest levels of every running zone.
    // Reports that arrive while the GUI thread is busy are merged into the newest one.
    void levelsChanged(const QList<ZoneLevels>& levels);
    // A failure the user should hear of (the zone service refused a start or stop, or vanished).
    void message(const QString& text);

private:
    void deliverLevels();
    void emitLevels();
    void onServiceStatus(const QJsonObject& answer);
    void askService(const QString& request, int id);
    bool routesToService() const;

    ZoneManager* m_manager;
    bool m_watching = false;
    std::mutex m_levelMutex;
    QList<ZoneLevels> m_reportedLevels;       // guarded by m_levelMutex
    std::atomic<bool> m_levelsPosted{false};  // a delivery is queued to the GUI thread
    QList<ZoneLevels> m_localLevels;          // GUI thread: the latest delivered

    ZoneServiceClient* m_service;
    QTimer m_servicePoll;
    bool m_serviceUp = false;
    QMap<int, ZoneRunState> m_serviceStates;
    QList<ZoneLevels> m_serviceLevels;
    QMap<int, int> m_serviceSipStates;
    QMap<int, int> m_localSipStates;
};
