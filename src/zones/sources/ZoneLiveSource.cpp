/*
 * Shares one live input among several zones and encodes it per zone. The feed keeps the attached
 * sources in a list behind its own mutex, and the input's notifier holds only a weak reference to
 * that list, so it wakes every attached sender while the list lives and does nothing afterwards. A
 * source attaches in start and detaches in stop. Its send thread calls readPacket, which first
 * encodes the chime and lead clips, then every input frame due by now, and hands out one payload
 * when the playout clock allows. The first source that sees the input end with its queue drained
 * reports that to the feed.
 */
#include "zones/sources/ZoneLiveSource.h"

#include <algorithm>
#include <cmath>

#include "core/RDLog.h"
#include "rtp/RtpClock.h"

ZoneLiveFeed::ZoneLiveFeed(std::shared_ptr<LiveAudioInput> input, const QString& name)
    : m_input(std::move(input)), m_name(name), m_attached(std::make_shared<Attached>()) {
    // A weak reference, so the notifier neither keeps the list alive nor touches it once the
    // feed's shared_ptr is gone; lock() then yields null.
    std::weak_ptr<Attached> attached = m_attached;
    m_input->setDataNotifier([attached] {
        if (const std::shared_ptr<Attached> all = attached.lock()) {
            std::lock_guard<std::mutex> lock(all->mutex);
            for (ZoneLiveSource* source : all->sources) {
                source->wake();
            }
        }
    });
}

ZoneLiveFeed::~ZoneLiveFeed() {
    // Replaces the notifier with an empty function so the input stops waking this feed's sources.
    m_input->setDataNotifier({});
}

void ZoneLiveFeed::setEndListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(m_endMutex);
    m_endListener = std::move(listener);
}

void ZoneLiveFeed::reportEnded() {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(m_endMutex);
        if (m_endReported) {
            return;
        }
        m_endReported = true;
        listener = m_endListener;
    }
    if (listener) {
        listener();
    }
}

void ZoneLiveFeed::setEndCause(EndCause cause) {
    // The exchange only succeeds while the cause is still None: setting Owner and then Shutdown
    // leaves Owner.
    EndCause none = EndCause::None;
    m_endCause.compare_exchange_strong(none, cause);
}

void ZoneLiveFeed::cancel(int zoneId) {
    std::lock_guard<std::mutex> lock(m_attached->mutex);
    // Only flags the matching sources; the input and the other zones go on.
    for (ZoneLiveSource* source : m_attached->sources) {
        if (source->zoneId() == zoneId) {
            source->cancel();
        }
    }
}

std::vector<int> ZoneLiveFeed::zones() const {
    std::vector<int> ids;
    std::lock_guard<std::mutex> lock(m_attached->mutex);
    for (const ZoneLiveSource* source : m_attached->sources) {
        ids.push_back(source->zoneId());
    }
    return ids;
}

void ZoneLiveFeed::attach(ZoneLiveSource* source) {
    std::lock_guard<std::mutex> lock(m_attached->mutex);
    m_attached->sources.push_back(source);
}

void ZoneLiveFeed::detach(ZoneLiveSource* source) {
    std::lock_guard<std::mutex> lock(m_attached->mutex);
    auto& sources = m_attached->sources;
    sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
}

// ---- one zone's source

ZoneLiveSource::ZoneLiveSource(std::shared_ptr<ZoneLiveFeed> feed, int zoneId)
    : m_feed(std::move(feed)), m_zoneId(zoneId) {}

ZoneLiveSource::~ZoneLiveSource() {
    stop();
}

bool ZoneLiveSource::start() {
    const LiveAudioInput& input = m_feed->input();
    {
        // All per-run state is reset under the source mutex, so a restarted source gets a fresh
        // cursor, an empty queue and a fresh clock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cursor = LiveAudioInput::Cursor();
        m_queue.clear();
        m_inputEnded = false;
        m_clock.reset();
        m_clips.clear();
        // The chime plays first, then the feed's lead; null or empty clips are skipped.
        for (const auto& clip : {m_chime, m_feed->lead()}) {
            if (clip && !clip->isEmpty()) {
                m_clips.push_back(clip);
            }
        }
        m_clipIndex = 0;
        m_clipFrame = 0;
        // The encoder opens in the first clip's format, else the input's. For example, a 16 kHz
        // chime before a 48 kHz input opens at 16 kHz, and pullClipsLocked reopens it at 48 kHz
        // when the chime is done.
        const int rate = m_clips.empty() ? input.sampleRate() : m_clips.front()->sampleRate;
        const int channels = m_clips.empty() ? input.channels() : m_clips.front()->channels;
        if (!input.isValid() || !m_encoder.open(rate, channels, m_codec)) {
            RDLOG("zone %d: the live audio (%d Hz, %d channels) cannot be sent in codec %d\n", m_zoneId, rate,
                  channels, m_codec);
            return false;
        }
    }
    m_finished.store(false);
    m_cancelled.store(false);
    // The flag keeps a second start from putting this source into the feed's list twice.
    if (!m_attached) {
        m_feed->attach(this);
        m_attached = true;
    }
    return true;
}

void ZoneLiveSource::stop() {
    // Detaching first means the feed's notifier and cancel no longer reach this source, which the
    // destructor relies on before the object goes away.
    if (m_attached) {
        m_feed->detach(this);
        m_attached = false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_encoder.close();
}

void ZoneLiveSource::cancel() {
    m_cancelled.store(true);
    notifyDataReady();  // the broadcaster drops the source at its next look
}

QString ZoneLiveSource::sourceName() const {
    return m_feed->name();
}

double ZoneLiveSource::queuedSecondsLocked() const {
    double seconds = 0.0;
    for (const AudioPacketPtr& packet : m_queue) {
        seconds += packet->duration;
    }
    return seconds;
}

// Encodes the clips in 20 ms slices until at least 40 ms of payloads are queued. It returns true
// while clips remain or after a failed reopen, which keeps pullDueLocked off the input, and false
// once every clip is pushed.
bool ZoneLiveSource::pullClipsLocked() {
    // A short lead only: whatever is queued when the input takes over delays the whole talk.
    constexpr double kAheadSeconds = 0.04;
    while (m_clipIndex < m_clips.size()) {
        if (queuedSecondsLocked() >= kAheadSeconds) {
            return true;
        }
        const PcmClip& clip = *m_clips[m_clipIndex];
        // sampleRate / 50 frames is 20 ms: 960 frames at 48000 Hz. The last slice of a clip takes
        // only the frames that remain.
        const int64_t count = std::min<int64_t>(clip.sampleRate / 50, clip.frames() - m_clipFrame);
        m_encoder.push(clip.samples.data() + m_clipFrame * clip.channels, static_cast<int>(count));
        m_clipFrame += count;
        if (m_clipFrame >= clip.frames()) {
            ++m_clipIndex;
            m_clipFrame = 0;
            const LiveAudioInput& input = m_feed->input();
            const bool more = m_clipIndex < m_clips.size();
            const int rate = more ? m_clips[m_clipIndex]->sampleRate : input.sampleRate();
            const int channels = more ? m_clips[m_clipIndex]->channels : input.channels();
            // The encoder is kept open across clips of the same format, so no padded partial
            // payload appears between them. A format change flushes the tail, queues it and
            // reopens in the new format.
            if (rate != clip.sampleRate || channels != clip.channels) {
                m_encoder.finish();  // what follows has another format: the encoder starts again
                popPayloadsLocked();
                if (!m_encoder.open(rate, channels, m_codec)) {
                    RDLOG("zone %d: the live audio (%d Hz, %d channels) cannot be sent in codec %d\n",
                          m_zoneId, rate, channels, m_codec);
                    // Marking the input ended lets the source finish once what is already queued
                    // has been sent.
                    m_inputEnded = true;
                    return true;
                }
            }
        }
        popPayloadsLocked();
    }
    return false;
}

void ZoneLiveSource::popPayloadsLocked() {
    while (AudioPacketPtr packet = m_encoder.popPacket()) {
        m_queue.push_back(std::move(packet));
    }
}

// Pulls every frame that the input's cursor has due by nowUs. NotDue ends the loop, and Ended
// flushes the encoder's tail once. The input is not read at all while clips still need encoding.
void ZoneLiveSource::pullDueLocked(int64_t nowUs) {
    if (m_inputEnded || !m_encoder.isOpen() || pullClipsLocked()) {
        return;
    }
    LiveAudioInput& input = m_feed->input();
    for (;;) {
        const LiveAudioInput::PullStatus status = input.pull(m_cursor, nowUs, &m_frame);
        if (status == LiveAudioInput::PullStatus::NotDue) {
            break;
        }
        if (status == LiveAudioInput::PullStatus::Ended) {
            m_encoder.finish();  // the last words, padded to a whole payload
            m_inputEnded = true;
            break;
        }
        m_encoder.push(m_frame.pcm.data(), input.frameSamples());
    }
    popPayloadsLocked();
}

// Encodes what is due, then releases at most one payload, and only when the playout clock's due
// time has come. The clock then advances by that payload's duration. When the input has ended and
// the queue is empty, the source marks itself finished and reports the end to the feed, which
// calls its listener at most once across zones.
AudioPacketPtr ZoneLiveSource::readPacket() {
    if (isFinished()) {
        return nullptr;
    }
    const int64_t now = RtpClock::nowUs();
    AudioPacketPtr packet;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pullDueLocked(now);
        if (!m_queue.empty()) {
            if (m_clock.dueUs(now) <= now) {
                packet = std::move(m_queue.front());
                m_queue.pop_front();
                m_clock.played(packet->duration);
            }
        }
        ended = m_inputEnded && m_queue.empty();
    }
    if (ended) {
        m_finished.store(true);
        m_feed->reportEnded();
    }
    return packet;
}

int64_t ZoneLiveSource::nextDueUs() const {
    if (isFinished()) {
        return -1;
    }
    const int64_t now = RtpClock::nowUs();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A clock that is not running yet means no payload has been released since start, so the first
    // is due now.
    if (!m_queue.empty()) {
        return m_clock.isRunning() ? m_clock.nextUs() : now;
    }
    if (m_inputEnded || m_clipIndex < m_clips.size()) {
        return now;  // finishes, or encodes more of the clips, at the next look
    }
    // Nothing queued and nothing pending: the input tells when the cursor's next frame becomes
    // due.
    return m_feed->input().nextDueUs(m_cursor, now);
}
