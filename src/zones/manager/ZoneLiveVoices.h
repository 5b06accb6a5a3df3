#pragma once
// The live voices on the zones (a talker's feed or a SIP call, heard above what a zone plays): who
// holds which zone, taking over, chimes before a voice, and the log of every begin, refusal and end.
// The zone manager owns it and puts each voice's source on a zone through its run path.
// Threads: any. The live mutex (voices and the zones they hold) is taken under the manager's run
// mutex at most and never around a call into a zone, a feed or the manager.

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

#include "zones/ZoneRecord.h"
#include "zones/sources/ZoneLiveSource.h"

class ZoneManager;
struct PcmClip;

// The chime played on each zone before a live voice.
enum class ZoneLiveChime {
    None,
    ZoneOwn,  // each zone's own talk chime (a zone without one has none)
    Named,    // one bell sound (a file name in the sounds folder) on every zone
};

// A live voice to put on zones above what they play.
struct ZoneLiveRequest {
    QList<int> zoneIds;
    QString owner;          // who talks (an account), for the log and for whoever is refused
    QString origin;         // from where (an address), for the log
    bool takeOver = false;  // take zones that carry another live voice (the caller decides who may)
    std::shared_ptr<ZoneLiveFeed> feed;
    ZoneLiveChime chime = ZoneLiveChime::None;
    QString chimeName;  // with ZoneLiveChime::Named: a plain file name, no folders
};

// What became of a ZoneLiveRequest.
struct ZoneLiveResult {
    int token = 0;              // > 0: on the air; end(token) takes it off
    QList<int> zoneIds;         // the zones it is on
    QList<int> unknownZoneIds;  // refused: these zones do not exist
    QList<int> busyZoneIds;     // refused: these zones carry another live voice...
    QString holder;             // ...of this owner
    QString error;              // why it was refused, for people
    bool badChime = false;      // refused: the named chime is not a bell sound that can be played
    int chimeMs = 0;            // the longest chime of its zones: the live input is heard after it
    bool ok() const { return token > 0; }
};

class ZoneLiveVoices {
public:
    // manager: the owner, which outlives this; soundsFolder: where the bell sounds played as chimes lie.
    ZoneLiveVoices(ZoneManager* manager, const QString& soundsFolder);
    ZoneLiveVoices(const ZoneLiveVoices&) = delete;
    ZoneLiveVoices& operator=(const ZoneLiveVoices&) = delete;

    // Puts the request's voice on its zones above what they play (a zone at rest starts with it
    // alone, in ByLive mode); their programme is held and comes back when it ends: when its input
    // ends (stopped, quiet, aborted), on end, or when its zones stop. A zone carries one live voice
    // at a time: a request for a zone that is live is refused (with the holder) unless it takes
    // over; a voice that loses all its zones to take-overs is aborted. With a chime, each zone plays
    // it before the voice (a named one that cannot be played refuses the request); the input's quiet
    // time starts after it. Every begin, refusal and end is logged with who, which zones, from where
    // and how long.
    ZoneLiveResult begin(const ZoneLiveRequest& request);
    // Takes the voice off its zones (nothing when the token has ended).
    void end(int token);
    // Who holds the zone live (empty: nobody).
    QString holder(int zoneId);
    // The token of the live voice on the zone (0: none).
    int token(int zoneId);
    // A call of the zone's SIP account (from caller, for the log) has started: it holds the zone live
    // and a running zone gets a source for it above all its other sources (only the call is heard
    // until it ends); a zone at rest starts in SIP call mode. False when the zone is unknown, when it
    // carries another live voice (the call is hung up), or when the call cannot be put on it.
    bool beginSipCall(int zoneId, const QString& caller = QString());
    // The zone's SIP call ended: the zone is free for another live voice.
    void endSipCall(int zoneId);

    // For the manager. Ends the voice: its sources leave their zones, its zones are free again;
    // logged with why.
    void finish(int token, ZoneLiveFeed::EndCause cause);
    // A zone stopped: whatever live voice it carried has left it.
    void releaseZone(int zoneId);
    // Ends every voice (the manager goes away; live feeds may outlive it).
    void finishAll(ZoneLiveFeed::EndCause cause);

private:
    // A live voice on the air and the zones it holds.
    struct Voice {
        QString owner;
        QString origin;
        std::shared_ptr<ZoneLiveFeed> feed;  // null for a SIP call
        std::function<void()> hangUp;        // a SIP call's: ends the call (taken over)
        QList<int> requested;
        QSet<int> zones;
        QElapsedTimer since;
    };

    // The chime of each zone for the request (absent: none); false with the refusal set in *result
    // when the named chime cannot be played.
    bool resolveChimes(const ZoneLiveRequest& request, const QList<ZoneRecord>& records,
                       QMap<int, std::shared_ptr<const PcmClip>>* chimes, ZoneLiveResult* result);
    // Records a SIP call as the zone's live voice; 0 (logged, the call hung up) when the zone carries
    // another one.
    int claimForSipCall(const ZoneRecord& zone, const QString& caller);

    ZoneManager* const m_manager;
    const QString m_soundsFolder;
    std::mutex m_liveMutex;
    QMap<int, Voice> m_voices;   // by token
    QMap<int, int> m_liveZones;  // zone id -> token
    int m_nextToken = 0;
};
