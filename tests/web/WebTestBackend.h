#pragma once
// A zone backend for the HTTP layer's tests: zones held in memory with a few fields and rules of the
// real ones (same messages), start/stop with a run state, and levels that move while a zone "runs".
// It sends no audio: tests of real zones run against "quorvactl serve --http".
// Threads: as WebZoneBackend; post() queues onto the event loop of the thread that made it.

#include <QJsonObject>
#include <QMap>

#include "web/WebJobs.h"
#include "web/WebZoneBackend.h"

class WebTestBackend : public WebZoneBackend {
public:
    WebTestBackend(QString mediaDirectory, QString logFile);

    // Adds count demo zones (names "Zone 1", ...; every third has a weekly schedule).
    void addDemoZones(int count);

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
    // No speech engine and no audio here: announcements to zones that exist fail as a service without
    // a speech engine would.
    WebAnnouncementResult checkAnnouncement(const WebAnnouncement& announcement) override;
    std::shared_ptr<WebSpeech> speakAnnouncement(const WebAnnouncement& announcement,
                                                 WebAnnouncementResult* result,
                                                 const std::function<bool()>& cancelled) override;
    WebAnnouncementResult startAnnouncement(const WebAnnouncement& announcement,
                                            std::shared_ptr<WebSpeech> speech) override;
    QStringList voices() override { return {}; }
    QString mediaDirectory() const override { return m_mediaDirectory; }
    QString logFilePath() const override { return m_logFile; }

    // The same check the real rules make for the fields this backend knows.
    static QStringList problems(const QJsonObject& zone);

private:
    WebZoneChange apply(QJsonObject zone, const QJsonObject& fields, bool isNew);
    QJsonObject withState(const QJsonObject& zone) const;
    QJsonObject runState(int id) const;
    QJsonObject levels(int id) const;
    static QString source(const QJsonObject& zone);

    WebThreadJobs m_jobs;
    QString m_mediaDirectory;
    QString m_logFile;
    QMap<int, QJsonObject> m_zones;
    QMap<int, qint64> m_startedMs;  // running zones
    int m_nextId = 1;
};
