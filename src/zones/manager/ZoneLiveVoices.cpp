#include "zones/manager/ZoneLiveVoices.h"

#include <QFileInfo>
#include <QStringList>

#include "core/RDLog.h"
#include "core/ZoneIdList.h"
#include "zones/manager/ZoneManager.h"
#include "zones/manager/ZoneSourceRegistry.h"
#include "zones/siptrunk/SipTrunk.h"

namespace {

// For the log.
const char* endText(ZoneLiveFeed::EndCause cause) {
    switch (cause) {
        case ZoneLiveFeed::EndCause::InputEnded:
            return "its input ended";
        case ZoneLiveFeed::EndCause::Owner:
            return "ended by its owner";
        case ZoneLiveFeed::EndCause::TakenOver:
            return "taken over";
        case ZoneLiveFeed::EndCause::ZonesStopped:
            return "its zones stopped";
        case ZoneLiveFeed::EndCause::NoZone:
            return "no zone could carry it";
        case ZoneLiveFeed::EndCause::CallEnded:
            return "the call ended";
        case ZoneLiveFeed::EndCause::Shutdown:
            return "the zone service stops";
        case ZoneLiveFeed::EndCause::None:
            break;
    }
    return "?";
}

// The zone's own voice chime: a bell sound's file name, empty for none.
QString ownTalkChime(const ZoneRecord& zone) {
    return zone.talkChime.trimmed();
}

// Why name cannot be a bell sound's file name (empty: it can).
QString badChimeName(const QString& name) {
    if (name.isEmpty()) {
        return QStringLiteral("no file is named");
    }
    if (name.size() > 255) {
        return QStringLiteral("the name is longer than 255 characters");
    }
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        return QStringLiteral("the name holds a folder");
    }
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control) {
            return QStringLiteral("the name holds a control character");
        }
    }
    return QString();
}

// A chime name may be a link: what it leads to must still be a file of the folder.
bool insideFolder(const QString& path, const QString& folder) {
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    return !real.isEmpty() && !root.isEmpty() && real.startsWith(root + QLatin1Char('/'));
}

}  // namespace

ZoneLiveVoices::ZoneLiveVoices(ZoneManager* manager, const QString& soundsFolder)
    : m_manager(manager), m_soundsFolder(soundsFolder) {}

bool ZoneLiveVoices::resolveChimes(const ZoneLiveRequest& request, const QList<ZoneRecord>& records,
                                   QMap<int, std::shared_ptr<const PcmClip>>* chimes,
                                   ZoneLiveResult* result) {
    if (request.chime == ZoneLiveChime::None) {
        return true;
    }
    // Decoded in the format of what follows it, so that no zone's encoder has to start again.
    const std::shared_ptr<const PcmClip>& lead = request.feed->lead();
    const int rate = lead ? lead->sampleRate : request.feed->input().sampleRate();
    const int channels = lead ? lead->channels : request.feed->input().channels();
    QMap<QString, std::shared_ptr<const PcmClip>> decoded;  // by file name: each file once
    auto decode = [&](const QString& name, QString* why) -> std::shared_ptr<const PcmClip> {
        if (decoded.contains(name)) {
            return decoded.value(name);
        }
        *why = badChimeName(name);
        const QString path = QFileInfo(m_soundsFolder + QLatin1Char('/') + name).absoluteFilePath();
        if (why->isEmpty() && !QFileInfo(path).isFile()) {
            *why = QStringLiteral("there is no such bell sound");
        } else if (why->isEmpty() && !insideFolder(path, m_soundsFolder)) {
            *why = QStringLiteral("the file is a link out of the bell sounds folder");
        }
        auto clip = std::make_shared<PcmClip>();
        if (why->isEmpty() && !PcmClip::decodeFile(path, rate, channels, clip.get(), why)) {
            clip.reset();
        }
        if (!why->isEmpty()) {
            clip.reset();
        }
        decoded.insert(name, clip);
        return clip;
    };
    for (const ZoneRecord& record : records) {
        const bool named = request.chime == ZoneLiveChime::Named;
        const QString name = named ? request.chimeName : ownTalkChime(record);
        if (!named && name.isEmpty()) {
            continue;
        }
        QString why;
        std::shared_ptr<const PcmClip> clip = decode(name, &why);
        if (!clip && named) {
            result->badChime = true;
            result->error = QStringLiteral("The chime \"%1\" cannot be played: %2.").arg(name.left(255), why);
            RDLOG("live announcement by \"%s\" from %s refused: the chime \"%s\" cannot be played (%s)\n",
                  qPrintable(request.owner), qPrintable(request.origin), logSafeText(name).constData(),
                  qPrintable(why));
            return false;
        }
        if (!clip) {
            RDLOG(
                "zone %d: its talk chime \"%s\" cannot be played (%s); the announcement goes on without it\n",
                record.id, logSafeText(name).constData(), qPrintable(why));
            continue;
        }
        chimes->insert(record.id, clip);
        result->chimeMs = std::max<int>(result->chimeMs, static_cast<int>(clip->durationMs()));
    }
    return true;
}

ZoneLiveResult ZoneLiveVoices::begin(const ZoneLiveRequest& request) {
    ZoneLiveResult result;
    if (!request.feed || !request.feed->input().isValid()) {
        result.error = QStringLiteral("There is no live audio to send.");
        RDLOG("live announcement by \"%s\" from %s refused: no valid input\n", qPrintable(request.owner),
              qPrintable(request.origin));
        return result;
    }
    QList<ZoneRecord> records;
    QSet<int> seen;
    for (const int id : request.zoneIds) {
        ZoneRecord record;
        if (!m_manager->findZone(id, &record)) {
            if (!result.unknownZoneIds.contains(id)) {
                result.unknownZoneIds << id;
            }
        } else if (!seen.contains(id)) {
            seen.insert(id);
            records << record;
        }
    }
    if (!result.unknownZoneIds.isEmpty()) {
        result.error = QStringLiteral("These zones do not exist: %1.").arg(zoneIdText(result.unknownZoneIds));
        RDLOG("live announcement by \"%s\" from %s refused: zones %s are not in the zone list\n",
              qPrintable(request.owner), qPrintable(request.origin),
              qPrintable(zoneIdText(result.unknownZoneIds)));
        return result;
    }
    if (records.isEmpty()) {
        result.error = QStringLiteral("No zone was chosen.");
        return result;
    }
    QMap<int, std::shared_ptr<const PcmClip>> chimes;
    if (!resolveChimes(request, records, &chimes, &result)) {
        return result;
    }

    QList<std::function<void()>> takenFrom;  // takes the old live voice off a zone taken over
    QList<int> emptiedTokens;                // voices left without a zone
    {
        std::lock_guard<std::mutex> live(m_liveMutex);
        for (const ZoneRecord& record : std::as_const(records)) {
            if (const int holder = m_liveZones.value(record.id, 0)) {
                result.busyZoneIds << record.id;
                result.holder = m_voices.value(holder).owner;
            }
        }
        if (!result.busyZoneIds.isEmpty() && !request.takeOver) {
            result.chimeMs = 0;
            result.error = QStringLiteral("%1 is already talking on this zone.").arg(result.holder);
            RDLOG("live announcement by \"%s\" from %s refused: zones %s carry the one of \"%s\"\n",
                  qPrintable(request.owner), qPrintable(request.origin),
                  qPrintable(zoneIdText(result.busyZoneIds)), qPrintable(result.holder));
            return result;
        }
        result.token = ++m_nextToken;
        Voice& voice = m_voices[result.token];
        voice.owner = request.owner;
        voice.origin = request.origin;
        voice.feed = request.feed;
        voice.since.start();
        for (const ZoneRecord& record : std::as_const(records)) {
            voice.requested << record.id;
            voice.zones.insert(record.id);
            const int previous = m_liveZones.value(record.id, 0);
            m_liveZones.insert(record.id, result.token);
            if (previous == 0) {
                continue;
            }
            Voice& old = m_voices[previous];
            old.zones.remove(record.id);
            if (old.feed) {
                takenFrom.append([feed = old.feed, id = record.id] { feed->cancel(id); });
            } else if (old.hangUp) {
                takenFrom.append(old.hangUp);
            }
            RDLOG("zone %d: \"%s\" takes over the live announcement of \"%s\"\n", record.id,
                  qPrintable(request.owner), qPrintable(old.owner));
            if (old.zones.isEmpty() && !emptiedTokens.contains(previous)) {
                emptiedTokens << previous;
            }
        }
    }
    const int token = result.token;
    request.feed->setEndListener([this, token] {
        m_manager->queueOperation({ZoneOperation::LiveEnded, -1, token, 0});
    });
    if (result.chimeMs > 0) {
        // The talker may wait for the chime before speaking: that silence is not the end of the voice.
        request.feed->input().holdQuietUntil(LiveAudioInput::clockUs() + int64_t{result.chimeMs} * 1000);
    }

    // The new source goes on first and above the old one: a zone that carried only the old one is
    // never left without a source (which would stop it).
    for (const ZoneRecord& record : std::as_const(records)) {
        if (m_manager->addLiveSource(record, request.feed, chimes.value(record.id))) {
            result.zoneIds << record.id;
            continue;
        }
        std::lock_guard<std::mutex> live(m_liveMutex);
        m_voices[token].zones.remove(record.id);
        if (m_liveZones.value(record.id) == token) {
            m_liveZones.remove(record.id);
        }
    }
    for (const std::function<void()>& takeOff : std::as_const(takenFrom)) {
        takeOff();
    }
    for (const int emptied : std::as_const(emptiedTokens)) {
        finish(emptied, ZoneLiveFeed::EndCause::TakenOver);
    }
    if (result.zoneIds.isEmpty()) {
        finish(token, ZoneLiveFeed::EndCause::NoZone);
        result.token = 0;
        result.error = QStringLiteral("No chosen zone could carry the announcement.");
        return result;
    }
    RDLOG(
        "live announcement %d by \"%s\" from %s on zones %s%s%s\n", token, qPrintable(request.owner),
        qPrintable(request.origin), qPrintable(zoneIdText(result.zoneIds)),
        result.busyZoneIds.isEmpty() ? "" : " (taken over)",
        result.chimeMs > 0 ? qPrintable(QStringLiteral(" after a chime of %1 ms").arg(result.chimeMs)) : "");
    m_manager->queueNotify();
    return result;
}

void ZoneLiveVoices::end(int token) {
    finish(token, ZoneLiveFeed::EndCause::Owner);
}

void ZoneLiveVoices::finish(int token, ZoneLiveFeed::EndCause cause) {
    Voice voice;
    {
        std::lock_guard<std::mutex> live(m_liveMutex);
        const auto it = m_voices.find(token);
        if (it == m_voices.end()) {
            return;
        }
        voice = *it;
        m_voices.erase(it);
        for (auto zone = m_liveZones.begin(); zone != m_liveZones.end();) {
            zone = zone.value() == token ? m_liveZones.erase(zone) : std::next(zone);
        }
    }
    if (voice.feed) {
        voice.feed->setEndCause(cause);
        voice.feed->setEndListener({});
        for (const int id : std::as_const(voice.zones)) {
            voice.feed->cancel(id);  // the programme comes back (a zone that had none stops)
        }
        if (voice.feed->input().endReason() == LiveAudioInput::EndReason::None) {
            voice.feed->input().abort();  // its talker learns that nobody hears it any more
        }
    }
    RDLOG("live announcement %d by \"%s\" from %s on zones %s ended (%s) after %.1f s\n", token,
          qPrintable(voice.owner), qPrintable(voice.origin), qPrintable(zoneIdText(voice.requested)),
          endText(cause), voice.since.elapsed() / 1000.0);
    m_manager->queueNotify();
}

void ZoneLiveVoices::releaseZone(int id) {
    int emptied = 0;
    {
        std::lock_guard<std::mutex> live(m_liveMutex);
        const int token = m_liveZones.take(id);
        if (token == 0) {
            return;
        }
        Voice& voice = m_voices[token];
        voice.zones.remove(id);
        if (voice.zones.isEmpty()) {
            emptied = token;
        }
    }
    if (emptied != 0) {
        finish(emptied, ZoneLiveFeed::EndCause::ZonesStopped);
    }
}

int ZoneLiveVoices::claimForSipCall(const ZoneRecord& zone, const QString& caller) {
    const QString server = zone.sipServer.trimmed();
    const int port = zone.sipPortNumber();
    const QString account = zone.sipAccount;
    auto hangUp = [server, port, account] {
        if (SipTrunk* trunk = SipTrunk::instance()) {
            trunk->hangUpCalls(server, port, account);
        }
    };
    const QString owner = QStringLiteral("SIP call from %1").arg(caller);
    QString holder;
    int token = 0;
    {
        std::lock_guard<std::mutex> live(m_liveMutex);
        if (const int held = m_liveZones.value(zone.id, 0)) {
            holder = m_voices.value(held).owner;
        } else {
            token = ++m_nextToken;
            Voice& voice = m_voices[token];
            voice.owner = owner;
            voice.origin = caller;
            voice.hangUp = hangUp;
            voice.requested << zone.id;
            voice.zones.insert(zone.id);
            voice.since.start();
            m_liveZones.insert(zone.id, token);
        }
    }
    if (token == 0) {
        RDLOG("zone %d: the SIP call from %s is hung up: \"%s\" holds the zone live\n", zone.id,
              qPrintable(caller), qPrintable(holder));
        hangUp();
        return 0;
    }
    RDLOG("live announcement %d by \"%s\" from %s on zones %d\n", token, qPrintable(owner),
          qPrintable(caller), zone.id);
    return token;
}

bool ZoneLiveVoices::beginSipCall(int id, const QString& caller) {
    ZoneRecord record;
    if (!m_manager->findZone(id, &record)) {
        RDLOG("zone %d: a SIP call started, but the zone is not in the zone list\n", id);
        return false;
    }
    const int token = claimForSipCall(record, caller);
    if (token == 0) {
        return false;
    }
    if (m_manager->putSipCallOn(record)) {
        return true;
    }
    finish(token, ZoneLiveFeed::EndCause::NoZone);
    return false;
}

void ZoneLiveVoices::endSipCall(int id) {
    int token = 0;
    {
        std::lock_guard<std::mutex> live(m_liveMutex);
        const int held = m_liveZones.value(id, 0);
        if (held != 0 && !m_voices.value(held).feed) {
            token = held;
        }
    }
    if (token != 0) {
        finish(token, ZoneLiveFeed::EndCause::CallEnded);
    }
}

QString ZoneLiveVoices::holder(int id) {
    std::lock_guard<std::mutex> live(m_liveMutex);
    const int token = m_liveZones.value(id, 0);
    return token ? m_voices.value(token).owner : QString();
}

int ZoneLiveVoices::token(int id) {
    std::lock_guard<std::mutex> live(m_liveMutex);
    return m_liveZones.value(id, 0);
}

void ZoneLiveVoices::finishAll(ZoneLiveFeed::EndCause cause) {
    QList<int> tokens;
    {
        std::lock_guard<std::mutex> live(m_liveMutex);
        tokens = m_voices.keys();
    }
    for (const int token : std::as_const(tokens)) {
        finish(token, cause);
    }
}
