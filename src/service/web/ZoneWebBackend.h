#pragma once
// The web interface's view of the zone service: the zone manager that "quorvactl serve" runs, read
// from its zone list in memory (never from the database on a timer), changed through the manager
// after the zone rules allowed it, and followed up as an edit by "quorvactl zone" is (the zones read
// again, the SIP trunk matched to them).
// Threads: post() from any thread; the rest as WebZoneBackend says, i.e. on the thread that made this
// object (the service's main thread, which owns the manager's public operations).

#include <QString>

#include "web/WebJobs.h"
#include "web/WebZoneBackend.h"

class ZoneManager;
class ZoneRecord;
class ZoneStoreWatcher;

class ZoneWebBackend : public WebZoneBackend {
public:
    ZoneWebBackend(QString mediaDirectory, QString logFilePath);

    // The zones to serve, once they are set up (requests wait in the event loop until then).
    // watcher (may be null): hears of every read of the zones this backend makes.
    void setManager(ZoneManager* manager, ZoneStoreWatcher* watcher);
    // Lives exactly as long as this backend: the context of connections that reach it.
    QObject* context() { return &m_jobs; }

    void post(std::function<void()> job) override;
    QJsonArray zones() override;
    std::optional<QJsonObject> zone(int id) override;
    WebZoneChange addZone(const QJsonObject& fields) override;
    WebZoneChange updateZone(int id, const QJsonObject& fields) override;
    WebZoneChange deleteZone(int id) override;
    WebZoneChange startZone(int id) override;
    WebZoneChange stopZone(int id) override;
    QJsonArray liveStates() override;
    QStringList filesInUse() override;
    WebAnnouncementResult checkAnnouncement(const WebAnnouncement& announcement) override;
    std::shared_ptr<WebSpeech> speakAnnouncement(const WebAnnouncement& announcement,
                                                 WebAnnouncementResult* result,
                                                 const std::function<bool()>& cancelled) override;
    WebAnnouncementResult startAnnouncement(const WebAnnouncement& announcement,
                                            std::shared_ptr<WebSpeech> speech) override;
    QStringList voices() override;
    QString mediaDirectory() const override { return m_mediaDirectory; }
    QString logFilePath() const override { return m_logFilePath; }

private:
    // The record with that id from the manager's list; false when there is none.
    bool findZone(int id, ZoneRecord* zone);
    // Checks and stores zone (new when isNew), then reads the zones again.
    WebZoneChange store(ZoneRecord zone, bool isNew);
    // Reads the zones again and tells the watcher, as a reload asked on the control socket does.
    void reread();
    WebZoneChange withRunState(int id);

    WebThreadJobs m_jobs;
    ZoneManager* m_manager = nullptr;
    ZoneStoreWatcher* m_watcher = nullptr;
    QString m_mediaDirectory;
    QString m_logFilePath;
};
