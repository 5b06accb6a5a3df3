#pragma once
// The one place that maps a zone's source kind to what plays it: for each kind, one row of the table
// in ZoneSourceRegistry.cpp with the source flag of the zone record that selects it, its number, its
// name, the rules its record must meet and how its broadcaster, with the source inside, is built. A
// new source kind is one more enumerator, one more builder and one more row.
// Threads: any; it only builds (nothing it returns is started).

#include <QString>
#include <QStringList>
#include <memory>

class SipCallSource;
class ZoneBroadcaster;
class ZoneRecord;

// Who started a zone; the number is what the zone list, the log and the service show.
enum class ZoneStartMode : int {
    ByUser = 0,       // the window, "quorvactl zone start", the web API
    ByScheduler = 1,  // a start event of its schedule
    BySipCall = 2,    // a call of its SIP account, the zone at rest
    ByLive = 3,       // a live voice, the zone at rest
};

// What plays in a zone; the number is what the zone list, the log and the service show.
enum class ZoneSourceKind : int {
    None = 0,
    Playlist = 1,
    Capture = 2,
    CaptureOther = 3,  // the loopback of a playback device
    Stream = 4,
    Bell = 5,
    SipCall = 6,
    Live = 7,  // a live voice alone
    Announcement = 8,
};

// A zone's broadcaster as built, with what the zone list shows of it.
struct ZoneSourceBuild {
    std::shared_ptr<ZoneBroadcaster> broadcaster;  // null: the zone cannot play (reason logged)
    ZoneSourceKind kind = ZoneSourceKind::None;
    int currentTrack = -1;  // a playlist starts at its first file
};

// One source kind: everything about it that depends on the kind.
struct ZoneSourceKindRow {
    ZoneSourceKind kind;
    int sourceFlag;    // the ZoneRecord flag that selects it (0: not selected by a record)
    const char* name;  // as quorvactl shows it
    // The problems of a record that plays it (empty: none); null when the kind has no rule of its own.
    QStringList (*rules)(const ZoneRecord& zone);
    // Its broadcaster for the record; null when the manager puts it on a zone itself.
    ZoneSourceBuild (*build)(const ZoneRecord& zone);
};

namespace ZoneSourceRegistry {

// The row of kind (null for ZoneSourceKind::None or a number of no kind).
const ZoneSourceKindRow* row(ZoneSourceKind kind);
// The row of the kind that a record with this source flag plays (null: none).
const ZoneSourceKindRow* rowOfFlag(int sourceFlag);
// The kind's name as quorvactl shows it ("-" for none).
QString kindName(ZoneSourceKind kind);
// The broadcaster for the zone started in mode: a SIP call's for BySipCall, else the one of the
// source its record selects.
ZoneSourceBuild build(const ZoneRecord& zone, ZoneStartMode mode);
// The source that carries a call of the zone's SIP account into a zone that already runs.
std::unique_ptr<SipCallSource> sipCallSource(const ZoneRecord& zone);

}  // namespace ZoneSourceRegistry
