#include "media/LiveAudioInput.h"

#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/RDLog.h"

namespace {

// Produced frames kept for consumers that pull a little later than others (160 ms).
constexpr int kRingFrames = 8;
constexpr int kOpusRate = 48000;

int64_t frameUs() {
    return static_cast<int64_t>(TalkFrame::kFrameMs) * 1000;
}

// Signed distance from b to a in sequence space (wraps at 2^32).
int32_t seqDiff(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b);
}

}  // namespace

struct LiveAudioInput::Place {
    bool used = false;
    uint32_t sequence = 0;
    uint32_t senderMs = 0;
    int64_t arrivalUs = 0;
    int bytes = 0;
    std::vector<uint8_t> data;
};

// Turns payloads into PCM: Opus through libopus (with its loss concealment), PCM by copying.
class LiveAudioInput::Decoder {
public:
    explicit Decoder(const TalkFrame::Format& format) : m_format(format) {}
    ~Decoder() {
        if (m_opus) {
            opus_decoder_destroy(m_opus);
        }
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool open(QString* error) {
        if (m_format.codec != TalkFrame::Codec::Opus) {
            return true;
        }
        int status = OPUS_OK;
        m_opus = opus_decoder_create(kOpusRate, m_format.channels, &status);
        if (!m_opus || status != OPUS_OK) {
            *error = QStringLiteral("cannot create an Opus decoder: %1")
                         .arg(QString::fromUtf8(opus_strerror(status)));
            return false;
        }
        return true;
    }

    // A packet of exactly 20 ms that libopus can parse.
    static bool isTwentyMsOpus(const uint8_t* data, int bytes) {
        if (bytes < 1 || bytes > TalkFrame::kMaxOpusBytes) {
            return false;
        }
        return opus_packet_get_nb_samples(data, bytes, kOpusRate) == kOpusRate / 50;
    }

    // out holds frameSamples x channels samples; false when the packet could not be decoded.
    bool decode(const uint8_t* data, int bytes, int16_t* out) {
        const int samples = m_format.frameSamples() * m_format.channels;
        if (m_format.codec == TalkFrame::Codec::Pcm) {
            for (int i = 0; i < samples && 2 * i + 1 < bytes; ++i) {
                out[i] = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
            }
            return true;
        }
        const int got = opus_decode(m_opus, data, bytes, out, m_format.frameSamples(), 0);
        return got == m_format.frameSamples();
    }

    // A stand-in for a missing frame: the next packet's redundancy when it carries any, else
    // libopus's concealment; silence for PCM.
    void conceal(const uint8_t* next, int nextBytes, int16_t* out) {
        const int samples = m_format.frameSamples() * m_format.channels;
        int got = -1;
        if (m_opus) {
            got = next ? opus_decode(m_opus, next, nextBytes, out, m_format.frameSamples(), 1)
                       : opus_decode(m_opus, nullptr, 0, out, m_format.frameSamples(), 0);
        }
        if (got != m_format.frameSamples()) {
            std::fill(out, out + samples, int16_t{0});
        }
    }

private:
    const TalkFrame::Format m_format;
    OpusDecoder* m_opus = nullptr;
};

int64_t LiveAudioInput::clockUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

LiveAudioInput::LiveAudioInput(const TalkFrame::Format& format, const Options& options, int64_t startedUs)
    : m_format(format),
      m_options(options),
      m_capacity(std::clamp(options.maxMs / TalkFrame::kFrameMs, 2, 500)),
      m_target(std::clamp(options.targetMs / TalkFrame::kFrameMs, 1, m_capacity)),
      m_lastActivityUs(startedUs) {
    if (!format.isValid()) {
        m_error = QStringLiteral("unsupported talk format (codec %1, %2 Hz, %3 channels)")
                      .arg(static_cast<int>(format.codec))
                      .arg(format.sampleRate)
                      .arg(format.channels);
        return;
    }
    m_decoder = std::make_unique<Decoder>(format);
    if (!m_decoder->open(&m_error)) {
        m_decoder.reset();
        return;
    }
    const int payloadBytes =
        format.codec == TalkFrame::Codec::Opus ? TalkFrame::kMaxOpusBytes : format.pcmFrameBytes();
    m_places.resize(static_cast<size_t>(m_capacity));
    for (Place& place : m_places) {
        place.data.resize(static_cast<size_t>(payloadBytes));
    }
    m_ring.resize(kRingFrames);
    for (Frame& frame : m_ring) {
        frame.pcm.assign(static_cast<size_t>(format.frameSamples() * format.channels), 0);
        frame.slot = -1;
    }
}

LiveAudioInput::~LiveAudioInput() = default;

void LiveAudioInput::setDataNotifier(std::function<void()> notifier) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notifier = std::move(notifier);
}

void LiveAudioInput::notify() {
    std::function<void()> notifier;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        notifier = m_notifier;
    }
    if (notifier) {
        notifier();
    }
}

LiveAudioInput::PushResult LiveAudioInput::pushFrame(const uint8_t* data, int size, int64_t nowUs) {
    PushResult result = PushResult::Ended;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_decoder || m_finishing || m_endReason != EndReason::None) {
            return PushResult::Ended;
        }
        if (checkQuietLocked(nowUs)) {
            wake = true;
        } else {
            result = acceptLocked(data, size, nowUs);
            wake = result == PushResult::Accepted && !m_anchored;
        }
    }
    if (wake) {
        notify();
    }
    return result;
}

LiveAudioInput::PushResult LiveAudioInput::acceptLocked(const uint8_t* data, int size, int64_t nowUs) {
    TalkFrame::Header header;
    const uint8_t* payload = nullptr;
    const TalkFrame::ParseError parsed = TalkFrame::parse(data, size, &header, &payload);
    if (parsed != TalkFrame::ParseError::None || !validPayloadLocked(header, payload)) {
        refuseLocked(parsed != TalkFrame::ParseError::None ? TalkFrame::errorText(parsed)
                                                           : "does not fit the talk's format",
                     size);
        return PushResult::Malformed;
    }
    const uint32_t seq = header.sequence;
    if (!m_haveFrames) {
        m_haveFrames = true;
        m_nextSeq = m_newestSeq = seq;
        m_firstArrivalUs = nowUs;
    } else if (std::abs(static_cast<int64_t>(seqDiff(seq, m_newestSeq))) > m_options.maxJumpFrames) {
        if (!followJumpLocked(seq)) {
            refuseLocked("impossible sequence number", size);
            return PushResult::Malformed;
        }
    } else if (seqDiff(seq, m_nextSeq) < 0) {
        // Before playing began, an earlier frame that came second still fits in front.
        if (m_anchored || seqDiff(m_newestSeq, seq) >= m_capacity) {
            ++m_stats.late;
            return PushResult::Late;
        }
        m_nextSeq = seq;
    }
    m_jumpRun = 0;
    const Place& existing = m_places[seq % m_capacity];
    if (existing.used && existing.sequence == seq) {
        ++m_stats.duplicates;
        return PushResult::Duplicate;
    }
    if (seqDiff(seq, m_newestSeq) > 0) {
        m_newestSeq = seq;
    }
    if (seqDiff(seq, m_nextSeq) >= m_capacity) {
        trimLocked();
    }
    storeLocked(header, payload, nowUs);
    return PushResult::Accepted;
}

void LiveAudioInput::refuseLocked(const char* why, int size) {
    if (m_stats.malformed++ == 0) {
        RDLOG("talk frame refused (%s, %d bytes); later ones are only counted\n", why, size);
    }
}

// A sender whose numbering jumped (it restarted, or skipped more than a second) is followed once three
// frames in a row agree on the new numbering; a single stray number is not.
bool LiveAudioInput::followJumpLocked(uint32_t seq) {
    m_jumpRun = m_jumpRun > 0 && seq == m_jumpLast + 1 ? m_jumpRun + 1 : 1;
    m_jumpLast = seq;
    if (m_jumpRun < kFramesToFollowJump) {
        return false;
    }
    RDLOG("talk sequence jumped from %u to %u; following it\n", m_newestSeq, seq);
    for (Place& place : m_places) {
        place.used = false;
    }
    m_nextSeq = m_newestSeq = seq;
    ++m_stats.jumpsFollowed;
    return true;
}

void LiveAudioInput::storeLocked(const TalkFrame::Header& header, const uint8_t* payload, int64_t nowUs) {
    Place& place = m_places[header.sequence % m_capacity];
    place.used = true;
    place.sequence = header.sequence;
    place.senderMs = header.timestampMs;
    place.arrivalUs = nowUs;
    place.bytes = header.payloadBytes;
    std::memcpy(place.data.data(), payload, header.payloadBytes);
    ++m_stats.accepted;
    m_lastActivityUs = nowUs;
    updateJitterLocked(header.timestampMs, nowUs);
}

bool LiveAudioInput::validPayloadLocked(const TalkFrame::Header& header, const uint8_t* payload) const {
    if (header.codec != m_format.codec) {
        return false;
    }
    if (m_format.codec == TalkFrame::Codec::Pcm) {
        return header.payloadBytes == m_format.pcmFrameBytes();
    }
    return Decoder::isTwentyMsOpus(payload, header.payloadBytes);
}

// The newest frame is too far ahead of the playing position: drop the oldest back to the target. The
// slots keep their times, so playing jumps ahead instead of falling further behind.
void LiveAudioInput::trimLocked() {
    const uint32_t keepFrom = m_newestSeq - static_cast<uint32_t>(m_target - 1);
    while (seqDiff(keepFrom, m_nextSeq) > 0) {
        const Place& place = m_places[m_nextSeq % m_capacity];
        if (place.used && place.sequence == m_nextSeq) {
            ++m_stats.overflowDropped;
        }
        dropPlaceLocked(m_nextSeq);
        ++m_nextSeq;
    }
}

void LiveAudioInput::dropPlaceLocked(uint32_t sequence) {
    Place& place = m_places[sequence % m_capacity];
    if (place.sequence == sequence) {
        place.used = false;
    }
}

void LiveAudioInput::updateJitterLocked(uint32_t senderMs, int64_t nowUs) {
    if (m_haveTransit) {
        const int64_t sent = static_cast<int64_t>(seqDiff(senderMs, m_lastSenderMs)) * 1000;
        const double d = std::abs(static_cast<double>((nowUs - m_lastArrivalUs) - sent));
        m_jitterUs += (d - m_jitterUs) / 16.0;
    }
    m_haveTransit = true;
    m_lastSenderMs = senderMs;
    m_lastArrivalUs = nowUs;
}

bool LiveAudioInput::readyLocked(int64_t nowUs) const {
    if (!m_haveFrames) {
        return false;
    }
    const bool deep = seqDiff(m_newestSeq, m_nextSeq) + 1 >= m_target;
    const bool waited = nowUs - m_firstArrivalUs >= static_cast<int64_t>(m_options.targetMs) * 1000;
    return deep || waited || m_finishing;
}

bool LiveAudioInput::checkQuietLocked(int64_t nowUs) {
    if (m_endReason != EndReason::None) {
        return true;
    }
    if (nowUs < quietDeadlineLocked()) {
        return false;
    }
    if (!m_finishing) {
        RDLOG("talk ended: nothing received for %d ms (%lld frames accepted)\n", m_options.quietEndMs,
              static_cast<long long>(m_stats.accepted));
    }
    endLocked(m_finishing ? EndReason::Stopped : EndReason::Quiet);
    return true;
}

int64_t LiveAudioInput::quietDeadlineLocked() const {
    return std::max(m_lastActivityUs, m_quietHeldUntilUs) + static_cast<int64_t>(m_options.quietEndMs) * 1000;
}

void LiveAudioInput::endLocked(EndReason reason) {
    if (m_endReason != EndReason::None) {
        return;
    }
    m_endReason = reason;
    for (Place& place : m_places) {
        place.used = false;
    }
}

void LiveAudioInput::finish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finishing || m_endReason != EndReason::None) {
            return;
        }
        m_finishing = true;
        if (!m_haveFrames) {
            endLocked(EndReason::Stopped);
        }
    }
    notify();
}

void LiveAudioInput::holdQuietUntil(int64_t untilUs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quietHeldUntilUs = std::max(m_quietHeldUntilUs, untilUs);
}

void LiveAudioInput::abort() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        endLocked(EndReason::Aborted);
    }
    notify();
}

int64_t LiveAudioInput::endSlotLocked() const {
    if (!m_finishing || !m_anchored) {
        return -1;
    }
    // Production moves slot and sequence together, so this stays put once nothing more is accepted.
    return m_nextSlot + std::max(0, seqDiff(m_newestSeq, m_nextSeq) + 1);
}

int64_t LiveAudioInput::dueSlotLocked(int64_t nowUs) const {
    return std::max<int64_t>(0, (nowUs - m_anchorUs) / frameUs());
}

LiveAudioInput::PullStatus LiveAudioInput::pull(Cursor& cursor, int64_t nowUs, Frame* frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_decoder) {
        return PullStatus::Ended;
    }
    checkQuietLocked(nowUs);
    if (m_endReason == EndReason::Quiet || m_endReason == EndReason::Aborted) {
        return PullStatus::Ended;
    }
    if (!m_anchored) {
        if (!readyLocked(nowUs)) {
            return m_endReason == EndReason::None ? PullStatus::NotDue : PullStatus::Ended;
        }
        // Playing begins with the first consumer that asks once enough is buffered.
        m_anchored = true;
        m_anchorUs = nowUs;
        m_nextSlot = 0;
    }
    if (cursor.nextSlot < 0) {
        cursor.nextSlot = std::min(dueSlotLocked(nowUs), m_nextSlot);
    }
    cursor.nextSlot = std::max(cursor.nextSlot, m_nextSlot - kRingFrames);
    const int64_t endSlot = endSlotLocked();
    if (endSlot >= 0 && cursor.nextSlot >= endSlot) {
        endLocked(EndReason::Stopped);
        return PullStatus::Ended;
    }
    if (m_endReason != EndReason::None && cursor.nextSlot >= m_nextSlot) {
        return PullStatus::Ended;
    }
    if (cursor.nextSlot == m_nextSlot &&
        nowUs - dueUsLocked(m_nextSlot) > static_cast<int64_t>(m_options.maxMs) * 1000) {
        // Nobody took frames for longer than the buffer holds: play on from now rather than rush
        // through slots whose frames were dropped meanwhile.
        m_anchorUs = nowUs - m_nextSlot * frameUs();
    }
    if (dueUsLocked(cursor.nextSlot) > nowUs) {
        return PullStatus::NotDue;
    }
    if (cursor.nextSlot == m_nextSlot) {
        produceOneLocked();
    }
    const Frame& produced = m_ring[cursor.nextSlot % kRingFrames];
    if (frame) {
        *frame = produced;
    }
    ++cursor.nextSlot;
    if (endSlot >= 0 && m_nextSlot >= endSlot) {
        endLocked(EndReason::Stopped);  // everything is produced; lagging consumers still read the ring
    }
    return PullStatus::Frame;
}

void LiveAudioInput::produceOneLocked() {
    Frame& frame = m_ring[m_nextSlot % kRingFrames];
    frame.slot = m_nextSlot;
    frame.sequence = m_nextSeq;
    Place& place = m_places[m_nextSeq % m_capacity];
    const bool present = place.used && place.sequence == m_nextSeq;
    bool decoded = false;
    if (present) {
        decoded = m_decoder->decode(place.data.data(), place.bytes, frame.pcm.data());
        if (!decoded) {
            ++m_stats.decodeErrors;
        }
    }
    if (decoded) {
        frame.concealed = false;
        frame.senderTimestampMs = place.senderMs;
        frame.arrivalUs = place.arrivalUs;
        m_meter.add(AudioLevel::ofS16(frame.pcm.data(), static_cast<int>(frame.pcm.size())),
                    TalkFrame::kFrameMs / 1000.0);
    } else {
        const Place& next = m_places[(m_nextSeq + 1) % m_capacity];
        const bool haveNext = next.used && next.sequence == m_nextSeq + 1;
        m_decoder->conceal(haveNext ? next.data.data() : nullptr, haveNext ? next.bytes : 0,
                           frame.pcm.data());
        frame.concealed = true;
        frame.senderTimestampMs = 0;
        frame.arrivalUs = 0;
        ++m_stats.concealed;
    }
    dropPlaceLocked(m_nextSeq);
    ++m_nextSeq;
    ++m_nextSlot;
    ++m_stats.played;
}

int64_t LiveAudioInput::nextDueUs(const Cursor& cursor, int64_t nowUs) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_decoder || m_endReason != EndReason::None) {
        return nowUs;
    }
    const int64_t quiet = quietDeadlineLocked();
    if (!m_anchored) {
        if (readyLocked(nowUs)) {
            return nowUs;
        }
        return m_haveFrames
                   ? std::min(m_firstArrivalUs + static_cast<int64_t>(m_options.targetMs) * 1000, quiet)
                   : quiet;
    }
    const int64_t slot = cursor.nextSlot < 0 ? std::min(dueSlotLocked(nowUs), m_nextSlot) : cursor.nextSlot;
    const int64_t endSlot = endSlotLocked();
    if (endSlot >= 0 && slot >= endSlot) {
        return nowUs;
    }
    return std::min(dueUsLocked(slot), quiet);
}

bool LiveAudioInput::isEnded(int64_t nowUs) {
    bool ended = false;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool before = m_endReason != EndReason::None;
        ended = !m_decoder || checkQuietLocked(nowUs);
        changed = ended && !before;
    }
    if (changed) {
        notify();
    }
    return ended;
}

LiveAudioInput::EndReason LiveAudioInput::endReason() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endReason;
}

AudioLevel LiveAudioInput::takeLevel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const AudioLevel level = m_meter.level();
    m_meter.reset();
    return level;
}

int LiveAudioInput::bufferedLocked() const {
    int count = 0;
    for (const Place& place : m_places) {
        count += place.used ? 1 : 0;
    }
    return count;
}

LiveAudioInput::Stats LiveAudioInput::stats() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    Stats s = m_stats;
    s.buffered = bufferedLocked();
    s.jitterMs = m_jitterUs / 1000.0;
    return s;
}
