#pragma once
// The one place that maps a zone's source kind to what plays it: for each kind, the source flag of
// the zone record that selects it and how its broadcaster, with the source inside, is built. A new
// source kind is one more builder and one more row in the table of ZoneSourceRegistry.cpp.
// Threads: any; it only builds (nothing it returns is started).

#include <memory>

class SipCallSource;
class ZoneBroadcaster;
class ZoneRecord;

// A zone's broadcaster as built, with what the zone list shows of it.
struct ZoneSourceBuild {
    std::shared_ptr<ZoneBroadcaster> broadcaster;  // null: the zone cannot play (reason logged)
    int kind = 0;                                  // ZoneRunState::Kind
    int currentTrack = -1;                         // a playlist starts at its first file
};

namespace ZoneSourceRegistry {

// The broadcaster for the zone started in mode (ZoneRunState::Mode): a SIP call's for BySipCall,
// else the one of the source its record selects.
ZoneSourceBuild build(const ZoneRecord& zone, int mode);
// The source that carries a call of the zone's SIP account into a zone that already runs.
std::unique_ptr<SipCallSource> sipCallSource(const ZoneRecord& zone);

}  // namespace ZoneSourceRegistry
