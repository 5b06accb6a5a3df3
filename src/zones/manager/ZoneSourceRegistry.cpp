#include "zones/manager/ZoneSourceRegistry.h"

#include <algorithm>

#include "core/RDLog.h"
#include "zones/ZoneRecord.h"
#include "zones/ZoneRules.h"
#include "zones/broadcast/ZoneBroadcaster.h"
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
            zone.deviceType == 0 ? ZoneSourceKind::Capture : ZoneSourceKind::CaptureOther};
}

ZoneSourceBuild buildPlaylist(const ZoneRecord& zone) {
    // Its broadcaster reports each file it opens to the manager (the zone's current track).
    auto playlist = std::make_unique<PlaylistSource>();
    playlist->setFiles(zone.fileList());
    playlist->setLoops(zone.filesLoops);
    return {broadcasterOf(std::move(playlist)), ZoneSourceKind::Playlist, 0};
}

ZoneSourceBuild buildStream(const ZoneRecord& zone) {
    auto stream = std::make_unique<StreamSource>();
    stream->setUrl(zone.streamUrl);
    stream->setLoops(-1);  // reconnect for as long as the zone runs
    return {broadcasterOf(std::move(stream)), ZoneSourceKind::Stream};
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
    return {broadcasterOf(std::move(sound)), ZoneSourceKind::Bell};
}

ZoneSourceBuild buildAnnouncement(const ZoneRecord& zone) {
    return {broadcasterOf(std::make_unique<AnnouncementSource>(zone.announceText, zone.announceVoice)),
            ZoneSourceKind::Announcement};
}

ZoneSourceBuild buildSipCall(const ZoneRecord& zone) {
    if (!zone.hasFlag(ZoneRecord::FlagSipTrunk)) {
        RDLOG("zone %d: started for a SIP call but is not a SIP trunk zone\n", zone.id);
        return {};
    }
    return {broadcasterOf(ZoneSourceRegistry::sipCallSource(zone)), ZoneSourceKind::SipCall};
}

// The source kinds: one row each (see ZoneSourceRegistry.h).
constexpr ZoneSourceKindRow kRows[] = {
    {ZoneSourceKind::Playlist, ZoneRecord::FlagFiles, "playlist", nullptr, buildPlaylist},
    {ZoneSourceKind::Capture, ZoneRecord::FlagDevice, "capture", ZoneRules::captureProblems, buildCapture},
    // Built by the capture row for a loopback device (device type 1).
    {ZoneSourceKind::CaptureOther, 0, "capture", ZoneRules::captureProblems, nullptr},
    {ZoneSourceKind::Stream, ZoneRecord::FlagStream, "stream", nullptr, buildStream},
    {ZoneSourceKind::Bell, ZoneRecord::FlagSound, "bell", nullptr, buildBell},
    // Started by a call (ZoneStartMode::BySipCall), never by the record's source flag.
    {ZoneSourceKind::SipCall, ZoneRecord::FlagSipTrunk, "sip", ZoneRules::sipCallProblems, buildSipCall},
    // Put on its zones by ZoneLiveVoices.
    {ZoneSourceKind::Live, 0, "talk", nullptr, nullptr},
    {ZoneSourceKind::Announcement, ZoneRecord::FlagAnnouncement, "announcement",
     ZoneRules::announcementProblems, buildAnnouncement},
};

}  // namespace

namespace ZoneSourceRegistry {

const ZoneSourceKindRow* row(ZoneSourceKind kind) {
    for (const ZoneSourceKindRow& entry : kRows) {
        if (entry.kind == kind) {
            return &entry;
        }
    }
    return nullptr;
}

const ZoneSourceKindRow* rowOfFlag(int sourceFlag) {
    if (sourceFlag == 0) {
        return nullptr;
    }
    for (const ZoneSourceKindRow& entry : kRows) {
        if (entry.sourceFlag == sourceFlag) {
            return &entry;
        }
    }
    return nullptr;
}

QString kindName(ZoneSourceKind kind) {
    const ZoneSourceKindRow* entry = row(kind);
    return QString::fromLatin1(entry ? entry->name : "-");
}

ZoneSourceBuild build(const ZoneRecord& zone, ZoneStartMode mode) {
    if (mode == ZoneStartMode::BySipCall) {
        return buildSipCall(zone);
    }
    if (mode != ZoneStartMode::ByUser && mode != ZoneStartMode::ByScheduler) {
        RDLOG("zone %d: unknown start mode %d\n", zone.id, static_cast<int>(mode));
        return {};
    }
    const ZoneSourceKindRow* entry = rowOfFlag(zone.sourceFlag());
    if (entry && entry->build && entry->kind != ZoneSourceKind::SipCall) {
        return entry->build(zone);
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
