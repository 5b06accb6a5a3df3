#include "RDZoneControl.h"

#include "RDCoreAudio.h"
#include "RDLog.h"
#include "RTPSipManager.h"

RDZoneControl::RDZoneControl(RDRTPManager* manager, QObject* parent) : QObject(parent), m_manager(manager) {
    if (m_manager) {
        m_manager->setObserver(this);
    }
}

RDZoneControl::~RDZoneControl() {
    if (m_manager) {
        m_manager->setObserver(nullptr);
    }
}

QList<ZoneEntry> RDZoneControl::loadZones(bool* ok) {
    if (!m_manager) {
        if (ok) {
            *ok = false;
        }
        return {};
    }
    return m_manager->loadZones(ok);
}

bool RDZoneControl::addZone(const RDRTP& zone, int* newId) {
    return m_manager && m_manager->addZone(zone, newId);
}

bool RDZoneControl::updateZone(const RDRTP& zone) {
    return m_manager && m_manager->updateZone(zone);
}

bool RDZoneControl::setSortIndex(int id, int index) {
    return m_manager && m_manager->setSortIndex(id, index);
}

bool RDZoneControl::deleteZone(const RDRTP& zone) {
    return m_manager && m_manager->deleteZone(zone);
}

bool RDZoneControl::startZone(const RDRTP& zone) {
    if (!m_manager) {
        return false;
    }
    RDLOG("zone %d: start by the user\n", zone.id);
    return m_manager->startZone(zone, ZoneRunState::ByUser);
}

void RDZoneControl::stopZone(int id) {
    if (m_manager) {
        RDLOG("zone %d: stop by the user\n", id);
        m_manager->stopZone(id);
    }
}

bool RDZoneControl::isRunning(int id) {
    return m_manager && m_manager->isRunning(id);
}

void RDZoneControl::clearFiredEvents(int id) {
    if (m_manager) {
        m_manager->clearFiredEvents(id);
    }
}

void RDZoneControl::notifyChanged() {
    if (m_manager) {
        m_manager->notifyChanged();
    }
}

int RDZoneControl::registrationState(const RDRTP& zone) {
    RTPSipManager* sip = RTPSipManager::instance();
    return sip ? sip->registrationState(zone) : 0;
}

void RDZoneControl::updateSipAccount(const RDRTP& before, const RDRTP& after) {
    if (RTPSipManager* sip = RTPSipManager::instance()) {
        sip->postUpdateZone(before, after);
    }
}

void RDZoneControl::onZonesChanged(RDRTPManager*) {
    emit zonesChanged();  // queued by the connection: this runs on the manager's operation thread
}

QList<RDAudioDeviceEntry> RDZoneControl::captureDevices() {
    QList<RDAudioDeviceEntry> entries;
    for (const CoreAudioDeviceInfo& device : RDCoreAudio::getDevices()) {
        entries.append({device.id, device.name, device.type});
    }
    return entries;
}
