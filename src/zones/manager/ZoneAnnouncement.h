#pragma once
// Spoken announcements now: a text spoken with espeak-ng on chosen zones above their programme, the
// chime first when asked for, as a live announcement (ZoneLiveVoices::begin: one live voice per
// zone, busy zones refuse unless taken over, SIP calls to them get 486 meanwhile); the programme comes
// back when the speech has played out.
// Threads: check() and begin() on the thread that may call the manager's public operations; speak()
// on any thread (it takes a fraction of the speech's length, so callers that serve others run it on a
// worker); announce() does all three on the calling thread, checking the zones first.

#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "zones/manager/ZoneManager.h"

struct ZoneAnnouncementRequest {
    QList<int> zoneIds;
    QString text;
    QString voice;  // a language ("en", "zh", ...) or a voice identifier; empty: English
    ZoneLiveChime chime = ZoneLiveChime::None;
    QString chimeName;  // with ZoneLiveChime::Named
    bool takeOver = false;
    QString owner;   // who asks (an account), for the log and the zones' "what it plays"
    QString origin;  // from where (an address or "command line"), for the log
};

struct ZoneAnnouncementResult {
    enum class Outcome {
        Started,
        BadText,      // empty, too long
        BadVoice,     // not an installed voice
        BadChime,     // the named chime is not a playable bell sound
        UnknownZone,  // live.unknownZoneIds
        Busy,         // live.busyZoneIds, live.holder
        Failed,       // synthesis or the zones failed (the log says more)
    };
    Outcome outcome = Outcome::Failed;
    QString error;                       // for people, empty when started
    ZoneLiveResult live;                 // the live announcement: token, zones, chimeMs, refusal details
    int speechMs = 0;                    // the speech alone
    int durationMs = 0;                  // chime and speech
    std::shared_ptr<ZoneLiveFeed> feed;  // started: its endCause() says when and why it ended
    bool ok() const { return outcome == Outcome::Started; }
};

namespace ZoneAnnouncement {

// The first characters of an announcement's text, made safe for one log line.
QByteArray logExcerpt(const QString& text);

// Whether the request may go on the air now: its zones exist and carry no other live voice (unless it
// takes over). Started when it may; nothing is spoken yet.
ZoneAnnouncementResult check(ZoneManager& manager, const ZoneAnnouncementRequest& request);
// The request's speech, or nullptr with the refusal in *result. cancelled (may be empty) is asked as
// the speech is made: true stops it (Failed).
std::shared_ptr<PcmClip> speak(const ZoneAnnouncementRequest& request, ZoneAnnouncementResult* result,
                               const std::function<bool()>& cancelled = {});
// Puts speech on the request's zones (checked again: they may have changed since check()).
ZoneAnnouncementResult begin(ZoneManager& manager, const ZoneAnnouncementRequest& request,
                             std::shared_ptr<PcmClip> speech);
ZoneAnnouncementResult announce(ZoneManager& manager, const ZoneAnnouncementRequest& request);

}  // namespace ZoneAnnouncement
