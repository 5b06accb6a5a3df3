#include "zones/manager/ZoneSourceRegistry.h"

#include <algorithm>

#include "core/RDLog.h"
#include "zones/ZoneRecord.h"
#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/manager/ZoneManager.h"
#include "zones/siptrunk/SipCallSource.h"
#include "zones/sources/AnnouncementSource.h"
#include "zones/sources/BellSource.h"
#include "zones/sources/CaptureSource.h"
#include "zones/sources/PlaylistSource.h"
#include "zones/sources/StreamSource.h"

namespace {

// A zone that plays one source from its start.
std::shared_ptr<ZoneBroadcaster> broadcasterOf(std::unique_ptr<AudioSource> source) {
    auto broadcaster = std::make_shared<ZoneBroadcaster>();
    broadcaster->addSource(std::move(source));
    return broadcaster;
}

ZoneSourceBuild buildCapture(const ZoneRecord& zone) {
    auto capture = std::make_unique<CaptureSource>();
    capture->setDevice({zone.deviceId, zone.deviceName, zone.deviceType});
    return {broadcasterOf(std::move(capture)),
            zone.deviceType == 0 ? ZoneRunState::Capture : ZoneRunState::CaptureOther};
}

ZoneSourceBuild buildPlaylist(const ZoneRecord& zone) {
    // Its broadcaster reports each file it opens to the manager (the zone's current track).
    auto playlist = std::make_unique<PlaylistSource>();
    playlist->setFiles(zone.fileList());
    playlist->setLoops(zone.filesLoops);
    return {broadcasterOf(std::move(playlist)), ZoneRunState::Playlist, 0};
}

ZoneSourceBuild buildStream(const ZoneRecord& zone) {
    auto stream = std::make_unique<StreamSource>();
    stream->setUrl(zone.streamUrl);
    stream->setLoops(-1);  // reconnect for as long as the zone runs
    return {broadcasterOf(std::move(stream)), ZoneRunState::Stream};
}

ZoneSourceBuild buildBell(const ZoneRecord& zone) {
    auto sound = std::make_unique<BellSource>();
    sound->setPath(zone.soundPath);
    if (zone.soundLoopType == ZoneRecord::SoundForDuration && zone.soundDuration > 0) {
        sound->setDuration(zone.soundDuration);
        sound->setLoops(-1);
    } else if (zone.soundLoopType == ZoneRecord::SoundCount) {
        // A count of 0 or less plays once: the bell must never ring forever by mistake.
        sound->setLoops(std::max(zone.soundLoops, 1) - 1);
    }
    return {broadcasterOf(std::move(sound)), ZoneRunState::SoundFile};
}

ZoneSourceBuild buildAnnouncement(const ZoneRecord& zone) {
    return {broadcasterOf(std::make_unique<AnnouncementSource>(zone.announceText, zone.announceVoice)),
            ZoneRunState::Announcement};
}

ZoneSourceBuild buildSipCall(const ZoneRecord& zone) {
    if (!zone.hasFlag(ZoneRecord::FlagSipTrunk)) {
        RDLOG("zone %d: started for a SIP call but is not a SIP trunk zone\n", zone.id);
        return {};
    }
    return {broadcasterOf(ZoneSourceRegistry::sipCallSource(zone)), ZoneRunState::SipTrunk};
}

// The source kinds a zone record selects, by its source flag.
struct SourceKind {
    int sourceFlag;
    ZoneSourceBuild (*build)(const ZoneRecord& zone);
};

constexpr SourceKind kSourceKinds[] = {
    {ZoneRecord::FlagDevice, buildCapture},
    {ZoneRecord::FlagFiles, buildPlaylist},
    {ZoneRecord::FlagStream, buildStream},
    {ZoneRecord::FlagSound, buildBell},
    {ZoneRecord::FlagAnnouncement, buildAnnouncement},
};

}  // namespace

namespace ZoneSourceRegistry {

ZoneSourceBuild build(const ZoneRecord& zone, int mode) {
    if (mode == ZoneRunState::BySipCall) {
        return buildSipCall(zone);
    }
    if (mode != ZoneRunState::ByUser && mode != ZoneRunState::ByScheduler) {
        RDLOG("zone %d: unknown start mode %d\n", zone.id, mode);
        return {};
    }
    const int flag = zone.sourceFlag();
    for (const SourceKind& kind : kSourceKinds) {
        if (kind.sourceFlag == flag) {
            return kind.build(zone);
        }
    }
    RDLOG("zone %d: no source selected (flags 0x%x)\n", zone.id, static_cast<unsigned>(zone.flags));
    return {};
}

std::unique_ptr<SipCallSource> sipCallSource(const ZoneRecord& zone) {
    auto source = std::make_unique<SipCallSource>();
    source->setSipParams(zone.sipServer.trimmed(), zone.sipPortNumber(), zone.sipAccount, zone.sipPassword,
                         zone.sipName, zone.sipExpireSeconds());
    return source;
}

}  // namespace ZoneSourceRegistry
