#include "zones/sources/AnnouncementSource.h"

#include <cmath>

#include "core/RDLog.h"
#include "media/SpeechSynthesizer.h"
#include "rtp/RtpClock.h"

AnnouncementSource::AnnouncementSource(QString text, QString voice)
    : m_text(std::move(text)), m_voice(std::move(voice)) {}

AnnouncementSource::~AnnouncementSource() {
    stop();
}

bool AnnouncementSource::start() {
    m_sampleRate = SpeechSynthesizer::sampleRate();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_sampleRate <= 0 || !m_encoder.open(m_sampleRate, 1, m_codec)) {
            RDLOG("announcement: no speech in codec %d (speech engine rate %d)\n", m_codec, m_sampleRate);
            m_failed.store(true);
            m_spoken.store(true);
            return false;
        }
    }
    m_thread = std::thread([this] { speak(); });
    return true;
}

void AnnouncementSource::stop() {
    m_stopped.store(true);
    m_cancel.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void AnnouncementSource::drainLocked() {
    while (AudioPacketPtr packet = m_encoder.popPacket()) {
        m_queue.push_back(std::move(packet));
    }
}

void AnnouncementSource::speak() {
    const SpeechSynthesizer::Result result =
        SpeechSynthesizer::synthesize(m_text, m_voice, [this](const int16_t* samples, int count) {
            if (m_cancel.load()) {
                return false;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_encoder.push(samples, count);
                drainLocked();
            }
            notifyDataReady();
            return true;
        });
    bool nothing = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (result.ok()) {
            m_encoder.finish();  // the last words, padded to a whole payload
            drainLocked();
        }
        nothing = m_queue.empty() && !m_clock.isRunning();
    }
    if (!result.ok() && result.error != SpeechSynthesizer::Error::Cancelled) {
        RDLOG("announcement in voice \"%s\" not spoken: %s\n", logSafeText(m_voice).constData(),
              qPrintable(result.message));
        m_failed.store(nothing);  // words already out count as played
    }
    m_spoken.store(true);
    notifyDataReady();
}

bool AnnouncementSource::isFinished() const {
    if (m_stopped.load()) {
        return true;
    }
    if (!m_spoken.load()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.empty();
}

AudioPacketPtr AnnouncementSource::readPacket() {
    const int64_t now = RtpClock::nowUs();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty() || m_stopped.load()) {
        return nullptr;
    }
    if (m_clock.dueUs(now) > now) {
        return nullptr;
    }
    AudioPacketPtr packet = std::move(m_queue.front());
    m_queue.pop_front();
    m_clock.played(packet->duration);
    return packet;
}

int64_t AnnouncementSource::nextDueUs() const {
    const int64_t now = RtpClock::nowUs();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_queue.empty()) {
        return m_clock.isRunning() ? m_clock.nextUs() : now;
    }
    return m_spoken.load() ? now : -1;  // finished at the next look, or the speech notifies
}

QString AnnouncementSource::sourceName() const {
    return QStringLiteral("announcement: ") + m_text.left(40).simplified();
}
