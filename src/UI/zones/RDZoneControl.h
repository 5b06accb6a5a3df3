#pragma once
// The zone window's way to the zones: storage and start/stop through the zone manager, and the
// manager's change notification turned into a signal on the GUI thread. GUI thread, except
// onZonesChanged (the manager's operation thread; it only emits the queued signal).

#include <QList>
#include <QObject>

#include "RDCoreDeviceGroups.h"
#include "RDRTPManager.h"

class RDZoneControl : public QObject, public RDRTPObserver {
    Q_OBJECT
public:
    // manager: not owned; may be null (no zone storage: every operation fails, nothing is listed).
    explicit RDZoneControl(RDRTPManager* manager, QObject* parent = nullptr);
    ~RDZoneControl() override;

    RDRTPManager* manager() const { return m_manager; }
    // The stored zones with their run states; *ok false when they could not be read.
    QList<ZoneEntry> loadZones(bool* ok = nullptr);
    bool addZone(const RDRTP& zone, int* newId = nullptr);
    bool updateZone(const RDRTP& zone);
    bool setSortIndex(int id, int index);
    bool deleteZone(const RDRTP& zone);
    bool startZone(const RDRTP& zone);
    void stopZone(int id);
    bool isRunning(int id);
    void clearFiredEvents(int id);
    void notifyChanged();
    // The PC's capture endpoints and playback endpoints (captured in loopback), from the sound server;
    // empty when it cannot be reached.
    static QList<RDAudioDeviceEntry> captureDevices();
    // The registration state of a SIP trunk zone's account (0 when not known).
    int registrationState(const RDRTP& zone);
    // The zone's SIP settings were changed in the editor: its old account is unregistered and the
    // new one registered at once.
    void updateSipAccount(const RDRTP& before, const RDRTP& after);

    void onZonesChanged(RDRTPManager* manager) override;

signals:
    // Queued to the GUI thread: zones were started, stopped or changed.
    void zonesChanged();

private:
    RDRTPManager* m_manager;
};
