#include "zones/manager/ZoneAnnouncement.h"

#include "core/RDLog.h"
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

ZoneAnnouncementResult announce(ZoneManager& manager, const ZoneAnnouncementRequest& request) {
    ZoneAnnouncementResult result;
    const QString voice =
        request.voice.isEmpty() ? QString::fromLatin1(SpeechSynthesizer::kDefaultVoice) : request.voice;
    auto speech = std::make_shared<PcmClip>();
    speech->sampleRate = SpeechSynthesizer::sampleRate();
    speech->channels = 1;
    const SpeechSynthesizer::Result spoken =
        SpeechSynthesizer::synthesize(request.text, voice, &speech->samples);
    if (!spoken.ok()) {
        result.outcome = outcomeOf(spoken.error);
        result.error = spoken.message;
        RDLOG("spoken announcement by \"%s\" from %s refused: %s\n", logSafeText(request.owner).constData(),
              logSafeText(request.origin).constData(), qPrintable(spoken.message));
        return result;
    }
    if (speech->sampleRate <= 0) {
        speech->sampleRate = SpeechSynthesizer::sampleRate();  // the engine started during the call
    }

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
    result.live = manager.beginLive(live);
    if (!result.live.ok()) {
        result.outcome = outcomeOf(result.live);
        result.error = result.live.error;
        return result;
    }
    result.outcome = ZoneAnnouncementResult::Outcome::Started;
    result.feed = feed;
    result.speechMs = static_cast<int>(speech->durationMs());
    result.durationMs = result.speechMs + result.live.chimeMs;
    RDLOG("live announcement %d speaks %d characters (%.1f s, voice \"%s\"): \"%s\"\n", result.live.token,
          static_cast<int>(request.text.size()), result.durationMs / 1000.0, logSafeText(voice).constData(),
          logExcerpt(request.text).constData());
    return result;
}

}  // namespace ZoneAnnouncement
