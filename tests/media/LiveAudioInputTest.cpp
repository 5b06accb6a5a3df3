// The live input of a browser talk: jitter buffer timing on a simulated clock (ordered, reordered,
// duplicated, lost, late and bursty frames), the end of a talk, several zones pulling one talk, the
// Opus and PCM paths measured after decoding, and malformed frames.

#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "AudioTestSupport.h"
#include "TestSupport.h"
#include "media/LiveAudioInput.h"

using namespace qamtest;
using Codec = TalkFrame::Codec;

namespace {

constexpr int64_t kMs = 1000;
const TalkFrame::Format kPcm16k{Codec::Pcm, 16000, 1};

// A PCM frame whose every sample is 100 + sequence, so the output tells which frame it was.
std::vector<uint8_t> markedFrame(uint32_t sequence, const TalkFrame::Format& format = kPcm16k) {
    std::vector<int16_t> samples(static_cast<size_t>(format.frameSamples() * format.channels),
                                 static_cast<int16_t>(100 + sequence));
    return TalkFrame::build(Codec::Pcm, sequence, sequence * 20,
                            reinterpret_cast<const uint8_t*>(samples.data()),
                            static_cast<int>(samples.size() * 2));
}

LiveAudioInput::PushResult push(LiveAudioInput& input, const std::vector<uint8_t>& frame, int64_t atUs) {
    return input.pushFrame(frame.data(), static_cast<int>(frame.size()), atUs);
}

struct Arrival {
    int atMs;
    uint32_t sequence;
};

struct Played {
    int atMs;
    int sequence;  // -1: concealed
};

// Plays a schedule of arrivals against one consumer that looks every millisecond, as a zone's sender
// does; the talk is finished at finishMs (or never, when negative).
std::vector<Played> run(LiveAudioInput& input, const std::vector<Arrival>& arrivals, int finishMs,
                        int untilMs) {
    std::vector<Played> played;
    LiveAudioInput::Cursor cursor;
    LiveAudioInput::Frame frame;
    size_t next = 0;
    for (int t = 0; t <= untilMs; ++t) {
        for (; next < arrivals.size() && arrivals[next].atMs == t; ++next) {
            push(input, markedFrame(arrivals[next].sequence), t * kMs);
        }
        if (t == finishMs) {
            input.finish();
        }
        LiveAudioInput::PullStatus status;
        while ((status = input.pull(cursor, t * kMs, &frame)) == LiveAudioInput::PullStatus::Frame) {
            played.push_back({t, frame.concealed ? -1 : frame.pcm.front() - 100});
        }
        if (status == LiveAudioInput::PullStatus::Ended) {
            break;
        }
    }
    return played;
}

std::vector<Arrival> onTime(uint32_t first, uint32_t last) {
    std::vector<Arrival> arrivals;
    for (uint32_t s = first; s <= last; ++s) {
        arrivals.push_back({static_cast<int>(20 * s), s});
    }
    return arrivals;
}

std::vector<int> sequences(const std::vector<Played>& played) {
    std::vector<int> out;
    for (const Played& p : played) {
        out.push_back(p.sequence);
    }
    return out;
}

std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int s = first; s <= last; ++s) {
        out.push_back(s);
    }
    return out;
}

std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct JitterCase {
    const char* name;
    std::vector<Arrival> arrivals;
    int finishMs;
    std::vector<int> expected;  // sequences handed out in order, -1 for a concealed frame
    int64_t duplicates, late, overflowDropped, concealed;
};

}  // namespace

TEST(LiveAudioInputTest, JitterBufferHandsOutFramesInOrderOnASteadyClock) {
    std::vector<Arrival> reordered;
    for (uint32_t s = 0; s < 10; ++s) {
        reordered.push_back({static_cast<int>(20 * s), s % 2 == 0 ? s + 1 : s - 1});
    }
    std::vector<Arrival> duplicated = onTime(0, 9);
    duplicated.insert(duplicated.begin() + 4, {60, 3});
    duplicated.insert(duplicated.begin() + 8, {120, 6});
    std::vector<Arrival> lost = onTime(0, 9);
    lost.erase(lost.begin() + 4);
    std::vector<Arrival> late = onTime(0, 9);
    late.erase(late.begin() + 4);
    late.push_back({200, 4});  // slot 4 was due at 40 + 80 ms
    std::vector<Arrival> burst;
    for (uint32_t s = 0; s < 20; ++s) {
        burst.push_back({0, s});
    }
    // The sender stalls for 200 ms, then its backlog arrives at once and it goes on in time.
    std::vector<Arrival> stall = onTime(0, 4);
    for (uint32_t s = 5; s <= 15; ++s) {
        stall.push_back({300, s});
    }
    for (const Arrival& a : onTime(16, 20)) {
        stall.push_back(a);
    }

    const std::vector<JitterCase> cases = {
        {"ordered", onTime(0, 9), 190, range(0, 9), 0, 0, 0, 0},
        {"reordered", reordered, 190, range(0, 9), 0, 0, 0, 0},
        {"duplicated", duplicated, 190, range(0, 9), 2, 0, 0, 0},
        {"lost", lost, 190, concat(range(0, 3), concat({-1}, range(5, 9))), 0, 0, 0, 1},
        {"late", late, 210, concat(range(0, 3), concat({-1}, range(5, 9))), 0, 1, 0, 1},
        // Twenty frames at once: each time the buffer overflows it is cut back to the target (three
        // frames), so the delay stays bounded.
        {"burst", burst, 0, range(16, 19), 0, 0, 16, 0},
        // Slots 5 to 12 pass without their frames; they come late and are dropped, and the talk goes
        // on with no more delay than before the stall.
        {"stall", stall, 400, concat(range(0, 4), concat(std::vector<int>(8, -1), range(13, 20))), 0, 8, 0,
         8},
    };
    for (const JitterCase& c : cases) {
        SCOPED_TRACE(c.name);
        LiveAudioInput input(kPcm16k, LiveAudioInput::Options(), 0);
        ASSERT_TRUE(input.isValid()) << input.error().toStdString();
        const std::vector<Played> played = run(input, c.arrivals, c.finishMs, 3000);
        EXPECT_EQ(sequences(played), c.expected);
        const LiveAudioInput::Stats stats = input.stats();
        EXPECT_EQ(stats.duplicates, c.duplicates);
        EXPECT_EQ(stats.late, c.late);
        EXPECT_EQ(stats.overflowDropped, c.overflowDropped);
        EXPECT_EQ(stats.concealed, c.concealed);
        EXPECT_EQ(stats.malformed, 0);
        EXPECT_EQ(input.endReason(), LiveAudioInput::EndReason::Stopped);
        ASSERT_FALSE(played.empty());
        // Every frame after the first comes 20 ms after the one before (a burst gives them at once
        // only when the consumer is behind, which it never is here).
        for (size_t i = 1; i < played.size(); ++i) {
            EXPECT_EQ(played[i].atMs - played[i - 1].atMs, 20) << "frame " << i;
        }
    }
}

TEST(LiveAudioInputTest, PlayingBeginsOnceTheTargetIsBufferedOrHasBeenWaitedFor) {
    {
        SCOPED_TRACE("frames in time: the third frame starts it");
        LiveAudioInput input(kPcm16k, LiveAudioInput::Options(), 0);
        const std::vector<Played> played = run(input, onTime(0, 5), 110, 1000);
        ASSERT_FALSE(played.empty());
        EXPECT_EQ(played.front().atMs, 40);
        EXPECT_EQ(played.front().sequence, 0);
    }
    {
        SCOPED_TRACE("a single frame: played after the target time");
        LiveAudioInput input(kPcm16k, LiveAudioInput::Options(), 0);
        LiveAudioInput::Cursor cursor;
        LiveAudioInput::Frame frame;
        push(input, markedFrame(7), 10 * kMs);
        EXPECT_EQ(input.nextDueUs(cursor, 10 * kMs), 70 * kMs);
        EXPECT_EQ(input.pull(cursor, 69 * kMs, &frame), LiveAudioInput::PullStatus::NotDue);
        EXPECT_EQ(input.pull(cursor, 70 * kMs, &frame), LiveAudioInput::PullStatus::Frame);
        EXPECT_EQ(frame.sequence, 7u);
        EXPECT_EQ(frame.arrivalUs, 10 * kMs);
        EXPECT_EQ(frame.senderTimestampMs, 140u);
    }
}

TEST(LiveAudioInputTest, ATalkEndsWhenThePeerStopsGoesQuietOrIsAborted) {
    const LiveAudioInput::Options options;
    {
        SCOPED_TRACE("nothing ever arrives");
        LiveAudioInput input(kPcm16k, options, 1000 * kMs);
        LiveAudioInput::Cursor cursor;
        EXPECT_EQ(input.nextDueUs(cursor, 1000 * kMs), 3000 * kMs);
        EXPECT_FALSE(input.isEnded(2999 * kMs));
        EXPECT_EQ(input.pull(cursor, 2999 * kMs, nullptr), LiveAudioInput::PullStatus::NotDue);
        EXPECT_TRUE(input.isEnded(3000 * kMs));
        EXPECT_EQ(input.endReason(), LiveAudioInput::EndReason::Quiet);
        EXPECT_EQ(input.pull(cursor, 3000 * kMs, nullptr), LiveAudioInput::PullStatus::Ended);
        EXPECT_EQ(push(input, markedFrame(0), 3001 * kMs), LiveAudioInput::PushResult::Ended);
    }
    {
        SCOPED_TRACE("audio, then 2 s without any (a closed laptop)");
        LiveAudioInput input(kPcm16k, options, 0);
        const std::vector<Played> played = run(input, onTime(0, 9), -1, 5000);
        EXPECT_EQ(input.endReason(), LiveAudioInput::EndReason::Quiet);
        ASSERT_FALSE(played.empty());
        // The last frame came at 180 ms; missing ones are concealed until the talk ends at 2180 ms.
        EXPECT_EQ(played.back().atMs, 2160);
        EXPECT_EQ(played.back().sequence, -1);
        EXPECT_EQ(input.stats().concealed, static_cast<int64_t>(played.size()) - 10);
    }
    {
        SCOPED_TRACE("stop with frames buffered: they are played out first");
        LiveAudioInput input(kPcm16k, options, 0);
        for (uint32_t s = 0; s < 3; ++s) {
            push(input, markedFrame(s), 0);
        }
        input.finish();
        EXPECT_EQ(push(input, markedFrame(3), 1 * kMs), LiveAudioInput::PushResult::Ended);
        EXPECT_EQ(sequences(run(input, {}, -1, 1000)), range(0, 2));
        EXPECT_EQ(input.endReason(), LiveAudioInput::EndReason::Stopped);
        EXPECT_TRUE(input.isEnded(1000 * kMs));
    }
    {
        SCOPED_TRACE("abort drops what is buffered");
        LiveAudioInput input(kPcm16k, options, 0);
        int notified = 0;
        input.setDataNotifier([&notified] { ++notified; });
        for (uint32_t s = 0; s < 3; ++s) {
            push(input, markedFrame(s), 0);
        }
        EXPECT_EQ(notified, 3);
        input.abort();
        EXPECT_EQ(notified, 4);
        LiveAudioInput::Cursor cursor;
        EXPECT_EQ(input.pull(cursor, 100 * kMs, nullptr), LiveAudioInput::PullStatus::Ended);
        EXPECT_EQ(input.endReason(), LiveAudioInput::EndReason::Aborted);
    }
}

TEST(LiveAudioInputTest, SeveralZonesPullTheSameFramesAtTheirOwnPace) {
    LiveAudioInput input(kPcm16k, LiveAudioInput::Options(), 0);
    LiveAudioInput::Cursor first, second;
    LiveAudioInput::Frame frame;
    std::vector<int> a, b;
    for (int t = 0; t <= 400; ++t) {
        if (t % 20 == 0 && t <= 300) {
            push(input, markedFrame(static_cast<uint32_t>(t / 20)), t * kMs);
        }
        while (input.pull(first, t * kMs, &frame) == LiveAudioInput::PullStatus::Frame) {
            a.push_back(frame.pcm.front() - 100);
        }
        // The second zone's sender looks only every 50 ms and catches up.
        if (t % 50 == 0) {
            while (input.pull(second, t * kMs, &frame) == LiveAudioInput::PullStatus::Frame) {
                b.push_back(frame.pcm.front() - 100);
            }
        }
    }
    ASSERT_GE(a.size(), 15u);
    EXPECT_EQ(std::vector<int>(a.begin(), a.begin() + 15), range(0, 14));
    // It started at the frame due when it first looked (t = 50: the first, due at 40) and missed none.
    ASSERT_GE(b.size(), 15u);
    EXPECT_EQ(std::vector<int>(b.begin(), b.begin() + 15), range(0, 14));
    EXPECT_EQ(input.stats().played, static_cast<int64_t>(a.size()));
}

TEST(LiveAudioInputTest, AConsumerBackFromAPauseGoesOnWithTheNewestFramesNotABurst) {
    LiveAudioInput input(kPcm16k, LiveAudioInput::Options(), 0);
    const std::vector<Arrival> arrivals = onTime(0, 99);
    LiveAudioInput::Cursor cursor;
    LiveAudioInput::Frame frame;
    std::vector<Played> played;
    size_t next = 0;
    for (int t = 0; t <= 2200; ++t) {
        for (; next < arrivals.size() && arrivals[next].atMs == t; ++next) {
            push(input, markedFrame(arrivals[next].sequence), t * kMs);
        }
        if (t == 1990) {
            input.finish();
        }
        if (t > 500 && t < 1500) {
            continue;  // the zone's sender is held up for a second
        }
        while (input.pull(cursor, t * kMs, &frame) == LiveAudioInput::PullStatus::Frame) {
            played.push_back({t, frame.concealed ? -1 : frame.pcm.front() - 100});
        }
    }
    // Meanwhile the buffer kept only the newest frames; playing resumes with them on a fresh clock.
    EXPECT_EQ(sequences(played), concat(range(0, 23), range(72, 99)));
    EXPECT_EQ(input.stats().concealed, 0);
    for (size_t i = 1; i < played.size(); ++i) {
        if (played[i].sequence != 72) {
            EXPECT_EQ(played[i].atMs - played[i - 1].atMs, 20) << "frame " << i;
        }
    }
    // The delay after the pause is as bounded as before it (sent at 20 x sequence ms).
    EXPECT_LE(played.back().atMs - 20 * played.back().sequence, 80);
}

// The real arrangement: the connection's thread pushes on the real clock while two zones' send
// threads pull, each sleeping until its next frame is due (a larger buffer than the default absorbs
// the scheduling of a busy test machine).
TEST(LiveAudioInputTest, ThreadsPushingAndPullingOnTheRealClockHandOutEveryFrameOnce) {
    LiveAudioInput::Options options;
    options.targetMs = 200;
    options.maxMs = 600;
    LiveAudioInput input(kPcm16k, options, LiveAudioInput::clockUs());
    std::mutex wakeMutex;
    std::condition_variable wake;
    input.setDataNotifier([&] { wake.notify_all(); });
    auto consume = [&](std::vector<int>* got) {
        LiveAudioInput::Cursor cursor;
        LiveAudioInput::Frame frame;
        for (;;) {
            const LiveAudioInput::PullStatus status = input.pull(cursor, &frame);
            if (status == LiveAudioInput::PullStatus::Ended) {
                return;
            }
            if (status == LiveAudioInput::PullStatus::Frame) {
                got->push_back(frame.concealed ? -1 : frame.pcm.front() - 100);
                continue;
            }
            const int64_t waitUs = std::clamp<int64_t>(
                input.nextDueUs(cursor, LiveAudioInput::clockUs()) - LiveAudioInput::clockUs(), 0, 50000);
            std::unique_lock<std::mutex> lock(wakeMutex);
            wake.wait_for(lock, std::chrono::microseconds(waitUs));
        }
    };
    std::vector<int> first, second;
    std::thread a(consume, &first);
    std::thread b(consume, &second);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t s = 0; s < 50; ++s) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * s));
        const std::vector<uint8_t> frame = markedFrame(s);
        EXPECT_EQ(input.pushFrame(frame.data(), static_cast<int>(frame.size())),
                  LiveAudioInput::PushResult::Accepted);
    }
    input.finish();
    a.join();
    b.join();
    EXPECT_EQ(first, range(0, 49));
    // The second zone begins with the frame due when it first looks: the first one unless its thread
    // was held up.
    ASSERT_FALSE(second.empty());
    EXPECT_LE(second.front(), 2);
    EXPECT_EQ(second, range(second.front(), 49));
    EXPECT_EQ(input.endReason(), LiveAudioInput::EndReason::Stopped);
}

namespace {

class OpusSender {
public:
    explicit OpusSender(int channels) : m_channels(channels) {
        int error = OPUS_OK;
        m_encoder = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &error);
        opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(64000));
    }
    ~OpusSender() { opus_encoder_destroy(m_encoder); }
    // One 20 ms frame of the tone, continuing from the last.
    std::vector<uint8_t> frame(uint32_t sequence, double frequency, double amplitude, int samples = 960) {
        std::vector<int16_t> pcm(static_cast<size_t>(samples * m_channels));
        for (int i = 0; i < samples; ++i) {
            const auto v =
                static_cast<int16_t>(amplitude * 32767 * std::sin(2 * M_PI * frequency * m_t++ / 48000.0));
            for (int c = 0; c < m_channels; ++c) {
                pcm[static_cast<size_t>(i * m_channels + c)] = v;
            }
        }
        uint8_t packet[1500];
        const int bytes = opus_encode(m_encoder, pcm.data(), samples, packet, sizeof(packet));
        return TalkFrame::build(Codec::Opus, sequence, sequence * 20, packet, bytes);
    }

private:
    OpusEncoder* m_encoder = nullptr;
    int m_channels;
    int64_t m_t = 0;
};

// Feeds seconds of a tone through the input in real-time order (dropping the listed sequences) and
// returns what came out, mixed down to mono floats, with the concealed frames' sequences.
DecodedAudio opusRoundTrip(int channels, const std::vector<uint32_t>& drop, std::vector<uint32_t>* concealed,
                           AudioLevel* level) {
    LiveAudioInput input(TalkFrame::Format{Codec::Opus, 48000, channels}, LiveAudioInput::Options(), 0);
    EXPECT_TRUE(input.isValid());
    OpusSender sender(channels);
    LiveAudioInput::Cursor cursor;
    LiveAudioInput::Frame frame;
    DecodedAudio out;
    out.sampleRate = input.sampleRate();
    for (uint32_t s = 0; s < 50; ++s) {
        const std::vector<uint8_t> message = sender.frame(s, 1000, 0.5);
        if (std::find(drop.begin(), drop.end(), s) == drop.end()) {
            EXPECT_EQ(push(input, message, s * 20 * kMs), LiveAudioInput::PushResult::Accepted);
        }
        while (input.pull(cursor, s * 20 * kMs, &frame) == LiveAudioInput::PullStatus::Frame) {
            if (frame.concealed) {
                concealed->push_back(frame.sequence);
            }
            for (size_t i = 0; i < frame.pcm.size(); i += static_cast<size_t>(channels)) {
                out.samples.push_back(frame.pcm[i] / 32768.0f);
            }
        }
        if (s == 40) {
            *level = input.takeLevel();
        }
    }
    return out;
}

}  // namespace

TEST(LiveAudioInputTest, OpusToneComesOutAtItsFrequencyAndLevel) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::vector<uint32_t> concealed;
        AudioLevel level;
        const DecodedAudio out = opusRoundTrip(channels, {}, &concealed, &level);
        EXPECT_TRUE(concealed.empty());
        ASSERT_GT(out.seconds(), 0.8);
        const std::vector<float> steady = out.slice(0.1, 0.6);
        EXPECT_NEAR(dominantFrequency(steady, out.sampleRate), 1000.0, 3.0);
        EXPECT_NEAR(toneAmplitude(steady, out.sampleRate, 1000.0), 0.5, 0.05);
        // The page's meter: the level of what arrived (a sine of amplitude 0.5 has an RMS of 0.354).
        ASSERT_TRUE(level.known());
        EXPECT_NEAR(level.rms, 0.354, 0.04);
        EXPECT_NEAR(level.peak, 0.5, 0.06);
    }
}

TEST(LiveAudioInputTest, ALostOpusFrameIsConcealedWithoutAHole) {
    std::vector<uint32_t> concealed;
    AudioLevel level;
    const DecodedAudio out = opusRoundTrip(1, {20}, &concealed, &level);
    EXPECT_EQ(concealed, std::vector<uint32_t>{20});
    // Frame 20 is the 21st handed out: loss concealment continues the tone instead of a silent gap.
    const std::vector<float> stand_in = out.slice(20 * 0.02, 0.02);
    EXPECT_GT(rms(stand_in), 0.1);
    EXPECT_NEAR(dominantFrequency(out.slice(0.5, 0.3), out.sampleRate), 1000.0, 3.0);
}

TEST(LiveAudioInputTest, PcmAt16kHzComesOutUnchanged) {
    const TalkFrame::Format format{Codec::Pcm, 16000, 2};
    LiveAudioInput input(format, LiveAudioInput::Options(), 0);
    ASSERT_TRUE(input.isValid());
    EXPECT_EQ(input.sampleRate(), 16000);
    EXPECT_EQ(input.frameSamples(), 320);
    const std::vector<int16_t> tone = toneSamples(Tone{1000.0, 1.0, 16000, 2, 0.25});
    LiveAudioInput::Cursor cursor;
    LiveAudioInput::Frame frame;
    std::vector<int16_t> out;
    for (uint32_t s = 0; s < 50; ++s) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(tone.data() + s * 640);
        const std::vector<uint8_t> message = TalkFrame::build(Codec::Pcm, 1000 + s, 0, bytes, 1280);
        ASSERT_EQ(push(input, message, s * 20 * kMs), LiveAudioInput::PushResult::Accepted);
        while (input.pull(cursor, s * 20 * kMs, &frame) == LiveAudioInput::PullStatus::Frame) {
            out.insert(out.end(), frame.pcm.begin(), frame.pcm.end());
        }
    }
    input.finish();
    for (int t = 1000; t < 1200; ++t) {
        while (input.pull(cursor, t * kMs, &frame) == LiveAudioInput::PullStatus::Frame) {
            out.insert(out.end(), frame.pcm.begin(), frame.pcm.end());
        }
    }
    EXPECT_EQ(input.endReason(), LiveAudioInput::EndReason::Stopped);
    EXPECT_EQ(out, tone);
    const AudioLevel level = input.takeLevel();
    EXPECT_NEAR(level.rms, 0.25 / std::sqrt(2.0), 0.005);
}

TEST(LiveAudioInputTest, MalformedFramesAreDroppedAndCountedAndTheTalkGoesOn) {
    OpusSender opus(1);
    const std::vector<uint8_t> good = markedFrame(0);
    auto with = [&good](const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> frame = good;
        change(frame);
        return frame;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 11)},
        {"header only", TalkFrame::build(Codec::Pcm, 0, 0, nullptr, 0)},
        {"longer than any frame", std::vector<uint8_t>(TalkFrame::kMaxMessageBytes + 1, 0)},
        {"version 2", with([](auto& f) { f[0] = 2; })},
        {"codec 3", with([](auto& f) { f[1] = 3; })},
        {"Opus frame in a PCM talk", opus.frame(0, 1000, 0.5)},
        {"length field one short", with([](auto& f) { f[3] -= 1; })},
        {"PCM one sample short", with([](auto& f) {
             f.resize(f.size() - 2);
             f[2] = static_cast<uint8_t>((f.size() - 12) >> 8);
             f[3] = static_cast<uint8_t>(f.size() - 12);
         })},
        {"sequence far ahead", markedFrame(1000)},
        {"sequence far behind", markedFrame(0xFFFFFF00u)},
    };
    LiveAudioInput input(kPcm16k, LiveAudioInput::Options(), 0);
    ASSERT_EQ(push(input, markedFrame(0), 0), LiveAudioInput::PushResult::Accepted);
    int64_t malformed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(push(input, c.frame, 1 * kMs), LiveAudioInput::PushResult::Malformed);
        EXPECT_EQ(input.stats().malformed, ++malformed);
    }
    for (uint32_t s = 1; s < 5; ++s) {
        EXPECT_EQ(push(input, markedFrame(s), s * 20 * kMs), LiveAudioInput::PushResult::Accepted);
    }
    LiveAudioInput::Cursor cursor;
    LiveAudioInput::Frame frame;
    std::vector<int> played;
    auto pullUntil = [&](int fromMs, int toMs) {
        for (int t = fromMs; t <= toMs; ++t) {
            while (input.pull(cursor, t * kMs, &frame) == LiveAudioInput::PullStatus::Frame) {
                played.push_back(frame.concealed ? -1 : frame.pcm.front() - 100);
            }
        }
    };
    pullUntil(80, 180);
    // A sender whose numbering restarts is followed once three frames in a row agree on it.
    EXPECT_EQ(push(input, markedFrame(900), 185 * kMs), LiveAudioInput::PushResult::Malformed);
    EXPECT_EQ(push(input, markedFrame(901), 185 * kMs), LiveAudioInput::PushResult::Malformed);
    EXPECT_EQ(push(input, markedFrame(902), 185 * kMs), LiveAudioInput::PushResult::Accepted);
    EXPECT_EQ(push(input, markedFrame(903), 185 * kMs), LiveAudioInput::PushResult::Accepted);
    EXPECT_EQ(input.stats().jumpsFollowed, 1);
    input.finish();
    pullUntil(181, 400);
    EXPECT_EQ(played, concat(range(0, 4), {-1, 902, 903}));
    EXPECT_EQ(input.stats().accepted, 7);

    // Opus packets that are not 20 ms, or not Opus at all.
    LiveAudioInput opusInput(TalkFrame::Format{Codec::Opus, 48000, 1}, LiveAudioInput::Options(), 0);
    const uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(push(opusInput, opus.frame(0, 1000, 0.5, 480), 0), LiveAudioInput::PushResult::Malformed);
    EXPECT_EQ(push(opusInput, TalkFrame::build(Codec::Opus, 0, 0, junk, sizeof(junk)), 0),
              LiveAudioInput::PushResult::Malformed);
    EXPECT_EQ(push(opusInput, markedFrame(0), 0), LiveAudioInput::PushResult::Malformed);
    EXPECT_EQ(push(opusInput, opus.frame(0, 1000, 0.5), 0), LiveAudioInput::PushResult::Accepted);
    EXPECT_EQ(opusInput.stats().malformed, 3);
}

TEST(LiveAudioInputTest, UnsupportedFormatsAreRefusedWithAReason) {
    const std::vector<TalkFrame::Format> formats = {
        {Codec::Opus, 16000, 1}, {Codec::Pcm, 11025, 1}, {Codec::Pcm, 48000, 3}, {Codec::Opus, 48000, 0}};
    for (const TalkFrame::Format& format : formats) {
        LiveAudioInput input(format);
        EXPECT_FALSE(input.isValid());
        EXPECT_TRUE(input.error().contains(QStringLiteral("unsupported")));
        const std::vector<uint8_t> frame = markedFrame(0);
        EXPECT_EQ(input.pushFrame(frame.data(), static_cast<int>(frame.size())),
                  LiveAudioInput::PushResult::Ended);
        LiveAudioInput::Cursor cursor;
        EXPECT_EQ(input.pull(cursor, nullptr), LiveAudioInput::PullStatus::Ended);
    }
}

TEST(LiveAudioInputTest, JitterFollowsTheArrivalTimesAgainstTheSendersClock) {
    LiveAudioInput steady(kPcm16k, LiveAudioInput::Options(), 0);
    LiveAudioInput shaky(kPcm16k, LiveAudioInput::Options(), 0);
    for (uint32_t s = 0; s < 100; ++s) {
        push(steady, markedFrame(s), (5 + 20 * s) * kMs);
        push(shaky, markedFrame(s), (5 + 20 * s + (s % 2 ? 10 : 0)) * kMs);
    }
    EXPECT_NEAR(steady.stats().jitterMs, 0.0, 0.01);
    EXPECT_NEAR(shaky.stats().jitterMs, 10.0, 1.0);
}
