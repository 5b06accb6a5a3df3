#pragma once
// What the web interface needs of the zone service: the zone records and their live state, changes
// checked by the zone rules, start and stop, the media folder and the log. The service implements it
// over its zone manager; the web side never touches zones otherwise.
// Threads: post() from any thread; every other method only inside a job given to post(), i.e. on the
// thread that owns the zones (the service's main thread). mediaDirectory()/logFilePath(),
// speakAnnouncement() and voices(): any thread.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// The result of a change asked for through the API.
struct WebZoneChange {
    enum Outcome {
        Done,         // made; zone holds the record as stored (or the run state for start/stop)
        Invalid,      // the fields did not parse: unknown field, value of the wrong kind (error says which)
        Refused,      // the zone rules refused it; problems lists each reason (error sums them up)
        UnknownZone,  // no zone with that id
        Failed,       // the store or the engine failed (error says why)
    };
    Outcome outcome = Done;
    QString error;
    QStringList problems;
    QJsonObject zone;
};

// A spoken announcement asked for through the API (checked for form by the route already).
struct WebAnnouncement {
    // Longest text, in characters (Unicode code points): what the speech engine speaks at once.
    static constexpr int kMaxTextCharacters = 2000;
    enum class Chime { None, ZoneOwn, Named };
    QList<int> zones;
    QString text;
    QString voice;  // empty: English
    Chime chime = Chime::None;
    QString chimeName;  // with Chime::Named
    bool takeOver = false;
    QString owner;   // the account
    QString origin;  // the client's address
};

struct WebAnnouncementResult {
    enum Outcome {
        Started,
        BadRequest,   // the text, the voice or the chime cannot be spoken or played (error says which)
        UnknownZone,  // zones: those that do not exist
        Busy,         // zones: those that carry another live announcement; holder: whose
        Failed,       // the service failed (error says why)
    };
    Outcome outcome = Failed;
    QString error;
    QList<int> zones;  // started: the zones it is on
    QString holder;
    int durationMs = 0;  // chime and speech
    int chimeMs = 0;
};

// The speech of an announcement, made off the zones' thread and put on the zones later. Backends
// derive their own.
class WebSpeech {
public:
    virtual ~WebSpeech() = default;
};

class WebZoneBackend {
public:
    virtual ~WebZoneBackend() = default;

    // Any thread: runs job soon, once, on the zones' thread.
    virtual void post(std::function<void()> job) = 0;

    // Every zone as "quorvactl zone list --json" prints it: the record's columns, "runState" and "levels".
    virtual QJsonArray zones() = 0;
    virtual std::optional<QJsonObject> zone(int id) = 0;
    // fields: a JSON object with the column names, as "quorvactl zone add --json-file" takes it.
    virtual WebZoneChange addZone(const QJsonObject& fields) = 0;
    // Changes only the fields given.
    virtual WebZoneChange updateZone(int id, const QJsonObject& fields) = 0;
    virtual WebZoneChange deleteZone(int id) = 0;
    // Start as the user (mode 0) and stop; Done with the zone's "runState" in zone.
    virtual WebZoneChange startZone(int id) = 0;
    virtual WebZoneChange stopZone(int id) = 0;
    // Cheap, asked up to ten times a second while pages are open: [{"id", "runState", "levels"}] of
    // every zone, with the same members as in zones().
    virtual QJsonArray liveStates() = 0;
    // Absolute paths of the files the zones refer to (playlists, bell sounds).
    virtual QStringList filesInUse() = 0;
    // Whether the announcement may go on the air now: its zones exist and carry no other live
    // announcement (unless it takes over). Started when it may; nothing is spoken yet.
    virtual WebAnnouncementResult checkAnnouncement(const WebAnnouncement& announcement) = 0;
    // Any thread (takes a fraction of the speech's length: a worker, never the zones' thread): the
    // speech, or nullptr with the refusal in *result. cancelled is asked as it goes: true stops it.
    virtual std::shared_ptr<WebSpeech> speakAnnouncement(const WebAnnouncement& announcement,
                                                         WebAnnouncementResult* result,
                                                         const std::function<bool()>& cancelled) = 0;
    // Puts the speech on the zones now, above their programme (their state checked again).
    virtual WebAnnouncementResult startAnnouncement(const WebAnnouncement& announcement,
                                                    std::shared_ptr<WebSpeech> speech) = 0;
    // Any thread (may wait for a synthesis that runs): the voices' language tags, sorted.
    virtual QStringList voices() = 0;

    // Any thread, fixed while the server runs.
    virtual QString mediaDirectory() const = 0;
    virtual QString logFilePath() const = 0;
};
