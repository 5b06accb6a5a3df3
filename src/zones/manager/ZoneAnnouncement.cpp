#include "zones/manager/ZoneAnnouncement.h"

#include <QSet>

#include "core/RDLog.h"
#include "core/ZoneIdList.h"
#include "media/LiveAudioInput.h"
#include "media/SpeechSynthesizer.h"
#include "zones/sources/ZoneLiveSource.h"

namespace {

ZoneAnnouncementResult::Outcome outcomeOf(SpeechSynthesizer::Error error) {
    switch (error) {
        case SpeechSynthesizer::Error::EmptyText:
        case SpeechSynthesizer::Error::TextTooLong:
            return ZoneAnnouncementResult::Outcome::BadText;
        case SpeechSynthesizer::Error::UnknownVoice:
            return ZoneAnnouncementResult::Outcome::BadVoice;
        default:
            return ZoneAnnouncementResult::Outcome::Failed;
    }
}

ZoneAnnouncementResult::Outcome outcomeOf(const ZoneLiveResult& live) {
    if (!live.unknownZoneIds.isEmpty()) {
        return ZoneAnnouncementResult::Outcome::UnknownZone;
    }
    if (!live.busyZoneIds.isEmpty()) {
        return ZoneAnnouncementResult::Outcome::Busy;
    }
    if (live.badChime) {
        return ZoneAnnouncementResult::Outcome::BadChime;
    }
    return ZoneAnnouncementResult::Outcome::Failed;
}

}  // namespace

namespace ZoneAnnouncement {

QByteArray logExcerpt(const QString& text) {
    return logSafeText(text.simplified());  // enough to tell announcements apart, never a page of it
}

ZoneAnnouncementResult check(ZoneManager& manager, const ZoneAnnouncementRequest& request) {
    ZoneAnnouncementResult result;
    QSet<int> known;
    for (const ZoneEntry& entry : manager.zones()) {
        known.insert(entry.zone.id);
    }
    for (const int id : request.zoneIds) {
        if (!known.contains(id) && !result.live.unknownZoneIds.contains(id)) {
            result.live.unknownZoneIds << id;
        } else if (known.contains(id) && !request.takeOver && !manager.liveVoices().holder(id).isEmpty()) {
            result.live.busyZoneIds << id;
            result.live.holder = manager.liveVoices().holder(id);
        }
    }
    if (!result.live.unknownZoneIds.isEmpty()) {
        result.outcome = ZoneAnnouncementResult::Outcome::UnknownZone;
        result.error =
            QStringLiteral("These zones do not exist: %1.").arg(zoneIdText(result.live.unknownZoneIds));
    } else if (!result.live.busyZoneIds.isEmpty()) {
        result.outcome = ZoneAnnouncementResult::Outcome::Busy;
        result.error = QStringLiteral("%1 is already talking on this zone.").arg(result.live.holder);
    } else if (request.zoneIds.isEmpty()) {
        result.error = QStringLiteral("No zone was chosen.");
    } else {
        result.outcome = ZoneAnnouncementResult::Outcome::Started;
        return result;
    }
    RDLOG("spoken announcement by \"%s\" from %s refused before it was spoken: %s\n",
          logSafeText(request.owner).constData(), logSafeText(request.origin).constData(),
          logSafeText(result.error).constData());
    return result;
}

std::shared_ptr<PcmClip> speak(const ZoneAnnouncementRequest& request, ZoneAnnouncementResult* result,
                               const std::function<bool()>& cancelled) {
    const QString voice =
        request.voice.isEmpty() ? QString::fromLatin1(SpeechSynthesizer::kDefaultVoice) : request.voice;
    auto speech = std::make_shared<PcmClip>();
    speech->sampleRate = SpeechSynthesizer::sampleRate();
    speech->channels = 1;
    const SpeechSynthesizer::Result spoken = SpeechSynthesizer::synthesize(
        request.text, voice, [&speech, &cancelled](const int16_t* samples, int count) {
            speech->samples.insert(speech->samples.end(), samples, samples + count);
            return !cancelled || !cancelled();
        });
    if (!spoken.ok()) {
        result->outcome = outcomeOf(spoken.error);
        result->error = spoken.message;
        RDLOG("spoken announcement by \"%s\" from %s refused: %s\n", logSafeText(request.owner).constData(),
              logSafeText(request.origin).constData(), qPrintable(spoken.message));
        return nullptr;
    }
    if (speech->sampleRate <= 0) {
        speech->sampleRate = SpeechSynthesizer::sampleRate();  // the engine started during the call
    }
    return speech;
}

ZoneAnnouncementResult begin(ZoneManager& manager, const ZoneAnnouncementRequest& request,
                             std::shared_ptr<PcmClip> speech) {
    ZoneAnnouncementResult result;
    // The speech is the feed's lead; its input has nothing more to say, so it ends once the lead is out.
    auto input = std::make_shared<LiveAudioInput>(TalkFrame::Format{TalkFrame::Codec::Pcm, 16000, 1});
    input->finish();
    auto feed =
        std::make_shared<ZoneLiveFeed>(input, QStringLiteral("Announcement by %1").arg(request.owner));
    feed->setLead(speech);

    ZoneLiveRequest live;
    live.zoneIds = request.zoneIds;
    live.owner = request.owner;
    live.origin = request.origin;
    live.takeOver = request.takeOver;
    live.feed = feed;
    live.chime = request.chime;
    live.chimeName = request.chimeName;
    result.live = manager.liveVoices().begin(live);
    if (!result.live.ok()) {
        result.outcome = outcomeOf(result.live);
        result.error = result.live.error;
        return result;
    }
    const QString voice =
        request.voice.isEmpty() ? QString::fromLatin1(SpeechSynthesizer::kDefaultVoice) : request.voice;
    result.outcome = ZoneAnnouncementResult::Outcome::Started;
    result.feed = feed;
    result.speechMs = static_cast<int>(speech->durationMs());
    result.durationMs = result.speechMs + result.live.chimeMs;
    RDLOG("live announcement %d speaks %d characters (%.1f s, voice \"%s\"): \"%s\"\n", result.live.token,
          static_cast<int>(request.text.size()), result.durationMs / 1000.0, logSafeText(voice).constData(),
          logExcerpt(request.text).constData());
    return result;
}

ZoneAnnouncementResult announce(ZoneManager& manager, const ZoneAnnouncementRequest& request) {
    ZoneAnnouncementResult result = check(manager, request);
    if (!result.ok()) {
        return result;
    }
    std::shared_ptr<PcmClip> speech = speak(request, &result);
    return speech ? begin(manager, request, std::move(speech)) : result;
}

}  // namespace ZoneAnnouncement
