// A browser talk's binary frames as the service receives them, fed to the live input with pulls of
// two zones in between (the jitter buffer's state is what a hostile peer attacks).
// Input: a first byte choosing the talk's format, then records of one operation byte and its data:
//   op % 4 == 0: a frame; two bytes of length (big-endian), then that many bytes
//   op % 4 == 1: the clock moves on by the next byte in milliseconds, then the first zone pulls
//   op % 4 == 2: the second zone pulls (and may start late)
//   op % 4 == 3: the peer says stop (op & 4) or the talk is aborted (op & 8)
// Checked: every frame handed out has the format's size, and the buffer never holds more frames
// than its places.

#include <array>

#include "FuzzSupport.h"
#include "media/LiveAudioInput.h"

namespace {

const std::array<TalkFrame::Format, 6> kFormats = {{
    {TalkFrame::Codec::Opus, 48000, 1},
    {TalkFrame::Codec::Opus, 48000, 2},
    {TalkFrame::Codec::Pcm, 48000, 1},
    {TalkFrame::Codec::Pcm, 16000, 1},
    {TalkFrame::Codec::Pcm, 44100, 2},
    {TalkFrame::Codec::Pcm, 8000, 2},
}};

void pull(LiveAudioInput& input, LiveAudioInput::Cursor& cursor, int64_t nowUs) {
    LiveAudioInput::Frame frame;
    for (int i = 0; i < 64 && input.pull(cursor, nowUs, &frame) == LiveAudioInput::PullStatus::Frame; ++i) {
        if (frame.pcm.size() != static_cast<size_t>(input.frameSamples() * input.channels())) {
            __builtin_trap();
        }
    }
    (void)input.nextDueUs(cursor, nowUs);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const LiveAudioInput::Options options;
    LiveAudioInput input(kFormats[data[0] % kFormats.size()], options, 0);
    if (!input.isValid()) {
        __builtin_trap();  // every format above is one a page may use
    }
    LiveAudioInput::Cursor first, second;
    int64_t nowUs = 0;
    size_t at = 1;
    while (at < size) {
        const uint8_t op = data[at++];
        switch (op % 4) {
            case 0: {
                if (at + 2 > size) {
                    return 0;
                }
                const size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
                at += 2;
                const size_t available = std::min(length, size - at);
                // A message of its own, so that reading past it is seen.
                std::vector<uint8_t> message(data + at, data + at + available);
                at += available;
                input.pushFrame(message.data(), static_cast<int>(message.size()), nowUs);
                break;
            }
            case 1:
                nowUs += at < size ? data[at++] * 1000 : 1000;
                pull(input, first, nowUs);
                break;
            case 2:
                pull(input, second, nowUs);
                break;
            default:
                if (op & 8) {
                    input.abort();
                } else if (op & 4) {
                    input.finish();
                }
                break;
        }
        if (input.stats().buffered > options.maxMs / TalkFrame::kFrameMs) {
            __builtin_trap();
        }
    }
    (void)input.takeLevel();
    (void)input.isEnded(nowUs);
    return 0;
}
