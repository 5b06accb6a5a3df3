#include "zones/broadcast/ZoneBroadcaster.h"

#include <cstring>

#include "core/RDLog.h"
#include "media/ZoneCodec.h"
#include "rtp/RtpClock.h"

ZoneBroadcaster::ZoneBroadcaster() = default;

ZoneBroadcaster::~ZoneBroadcaster() {
    stop();
}

void ZoneBroadcaster::wakeSender() {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (m_session) {
        m_session->wakeSender();
    }
}

void ZoneBroadcaster::addSource(std::unique_ptr<AudioSource> source) {
    if (!source) {
        return;
    }
    source->setDataNotifier([this] { wakeSender(); });
    source->setTrackObserver(this);
    {
        RDLockGuard guard(m_mutex);
        m_sources.push_back(std::move(source));
    }
    wakeSender();
}

void ZoneBroadcaster::clearSources() {
    std::vector<std::unique_ptr<AudioSource>> sources;
    {
        RDLockGuard guard(m_mutex);
        sources.swap(m_sources);
    }
    for (auto& source : sources) {
        source->stop();
    }
}

bool ZoneBroadcaster::playFrom(int index) {
    RDLockGuard guard(m_mutex);
    bool any = false;
    for (auto& source : m_sources) {
        any = source->playFrom(index) || any;
    }
    return any;
}

void ZoneBroadcaster::onTrackOpened(AudioSource*, int index, const QString& path) {
    if (m_observer) {
        m_observer->onTrackOpened(this, index, path);
    }
}

void ZoneBroadcaster::onTrackOpenFailed(AudioSource*, int index, const QString& path) {
    if (m_observer) {
        m_observer->onTrackOpenFailed(this, index, path);
    }
}

int ZoneBroadcaster::maxPriority() {
    RDLockGuard guard(m_mutex);
    int highest = 0;
    bool any = false;
    for (const auto& source : m_sources) {
        highest = any ? std::max(highest, source->priority()) : source->priority();
        any = true;
    }
    return highest;
}

int ZoneBroadcaster::sourceCount() {
    RDLockGuard guard(m_mutex);
    return static_cast<int>(m_sources.size());
}

int ZoneBroadcaster::localPort() {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_session ? m_session->localPort() : 0;
}

bool ZoneBroadcaster::isRunning() {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_session && m_session->isActive();
}

int ZoneBroadcaster::start(const QString& multicastIp, int port) {
    m_played.store(0.0);
    m_timestampCarry = 0.0;
    m_notified.store(false);
    m_durationNotified.store(false);
    m_sourceFailed.store(false);
    m_clockRate = ZoneCodec::rtpClockRate(m_codec);
    m_destination = QStringLiteral("%1:%2").arg(multicastIp).arg(port);
    m_packetsSent.store(0);
    m_sendErrors.store(0);
    m_outageErrors = 0;
    m_meter.reset();
    {
        std::lock_guard<std::mutex> lock(m_levelMutex);
        m_published = AudioLevel();
        m_publishedUs = 0;
        m_failing = false;
        m_sendError.clear();
        m_source.clear();
    }
    int started = 0;
    {
        RDLockGuard guard(m_mutex);
        for (auto& source : m_sources) {
            source->setCodec(m_codec);
            if (source->start()) {
                ++started;
            } else {
                source->stop();
                RDLOG("start reader failure\n");
            }
        }
    }
    if (started == 0) {
        RDLOG("start readers %d, no read valid\n", started);
        return -1;
    }
    auto session = std::make_unique<RtpSession>();
    session->setObserver(this);
    session->setMulticastInterface(m_interface);
    RtpSession* raw = session.get();
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_session = std::move(session);
    }
    const int result = raw->start(multicastIp, 0, port, m_clockRate, m_codec, kPacketMs);
    if (result < 0) {
        RDLOG("start rtp session failure %d\n", result);
        return result;
    }
    return 0;
}

void ZoneBroadcaster::stop() {
    std::unique_ptr<RtpSession> session;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        session.swap(m_session);
    }
    if (session) {
        session->stop();
    }
    clearSources();
}

bool ZoneBroadcaster::onSendTick(RtpSession* session, uint32_t) {
    if (m_durationLimit > 0 && m_durationLimit < m_played.load()) {
        if (!m_durationNotified.exchange(true) && m_observer) {
            m_observer->onDurationReached(this);
        }
        return false;
    }
    AudioPacketPtr candidate;
    const AudioSource* heard = nullptr;
    bool anyUnfinished = false;
    std::vector<std::unique_ptr<AudioSource>> finished;
    {
        RDLockGuard guard(m_mutex);
        int bar = 0;
        for (auto& source : m_sources) {
            if (source->isFinished()) {
                continue;
            }
            if (!anyUnfinished) {  // the first unfinished source sets the bar
                candidate = source->readPacket();
                heard = source.get();
                bar = source->priority();
                anyUnfinished = true;
            } else if (source->priority() > bar) {
                candidate = source->readPacket();
                heard = source.get();
                bar = source->priority();
            } else {
                source->readPacket();  // not heard, but keeps its own timing
            }
        }
        if (candidate) {
            measure(*candidate, heard);  // while the heard source surely exists
        }
        for (auto it = m_sources.begin(); it != m_sources.end();) {
            if ((*it)->isFinished()) {
                if ((*it)->hasFailed()) {
                    m_sourceFailed.store(true);
                }
                finished.push_back(std::move(*it));
                it = m_sources.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& source : finished) {
        source->stop();
    }
    finished.clear();
    if (candidate) {
        m_played.store(m_played.load() + candidate->duration);
        // Carry the fractions, so that the RTP clock keeps step with the audio over hours.
        const double exact = m_clockRate * candidate->duration + m_timestampCarry;
        const auto increment = static_cast<uint32_t>(exact);
        m_timestampCarry = exact - increment;
        countSend(session, session->sendPacket(candidate->data(), candidate->size(), increment));
        return true;
    }
    if (!anyUnfinished && !m_notified.exchange(true) && m_observer) {
        m_observer->onSourcesFinished(this);
    }
    return false;
}

int64_t ZoneBroadcaster::nextSendTickUs(RtpSession*) {
    if (m_durationNotified.load()) {
        return kUntilWoken;  // nothing more goes out; the owner stops the zone
    }
    RDLockGuard guard(m_mutex);
    int64_t earliest = -1;
    bool allNotify = true;
    for (const auto& source : m_sources) {
        if (source->isFinished()) {
            continue;
        }
        allNotify = allNotify && source->notifiesData();
        const int64_t due = source->nextDueUs();
        if (due >= 0 && (earliest < 0 || due < earliest)) {
            earliest = due;
        }
    }
    // Without a due payload, sources that announce new data (and addSource) wake the sender.
    return earliest >= 0 ? earliest : allNotify ? kUntilWoken : -1;
}

void ZoneBroadcaster::countSend(RtpSession* session, int result) {
    if (result >= 0) {
        m_packetsSent.fetch_add(1);
        if (m_outageErrors > 0) {
            RDLOG("zone %d: sending to %s again after %llu packets were lost\n", m_zoneId,
                  qPrintable(m_destination), static_cast<unsigned long long>(m_outageErrors));
            m_outageErrors = 0;
            std::lock_guard<std::mutex> lock(m_levelMutex);
            m_failing = false;
        }
        return;
    }
    m_sendErrors.fetch_add(1);
    const int64_t now = RtpClock::nowUs();
    if (m_outageErrors++ == 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(-result));
        RDLOG("zone %d: cannot send to %s: %s\n", m_zoneId, qPrintable(m_destination), qPrintable(reason));
        m_nextInterfaceRetryUs = now + kInterfaceRetryUs;
        std::lock_guard<std::mutex> lock(m_levelMutex);
        m_failing = true;
        m_sendError = reason;
    } else if (now >= m_nextInterfaceRetryUs) {
        // An interface that went away and came back has to be chosen again.
        session->refreshMulticastInterface();
        m_nextInterfaceRetryUs = now + kInterfaceRetryUs;
    }
}

void ZoneBroadcaster::measure(const AudioPacket& packet, const AudioSource* heard) {
    m_meter.add(packet.level, packet.duration);
    if (m_meter.seconds() < kLevelWindowSeconds && m_publishedUs != 0) {
        return;
    }
    const AudioLevel level = m_meter.level();
    m_meter.reset();
    QString source = heard ? heard->sourceName() : QString();
    std::lock_guard<std::mutex> lock(m_levelMutex);
    m_published = level;
    m_publishedUs = RtpClock::nowUs();
    if (source != m_source) {
        m_source = std::move(source);
    }
}

ZoneLevels ZoneBroadcaster::levels() const {
    ZoneLevels levels;
    levels.zoneId = m_zoneId;
    levels.packetsSent = m_packetsSent.load();
    levels.sendErrors = m_sendErrors.load();
    std::lock_guard<std::mutex> lock(m_levelMutex);
    levels.levelKnown = m_published.known();
    if (levels.levelKnown && RtpClock::nowUs() - m_publishedUs <= kLevelStaleUs) {
        levels.peak = m_published.peak;
        levels.rms = m_published.rms;
    }
    levels.sendFailing = m_failing;
    levels.sendError = m_sendError;
    levels.source = m_source;
    return levels;
}
