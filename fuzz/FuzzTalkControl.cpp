// A browser talk's text messages (start and stop) as the service receives them; an accepted start
// is answered as the service would, and must describe a talk the live input can take.

#include "FuzzSupport.h"
#include "media/LiveAudioInput.h"
#include "media/TalkControl.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TalkControl::Message message = TalkControl::parse(FuzzSupport::bytes(data, size));
    switch (message.type) {
        case TalkControl::Message::Type::Start: {
            const TalkControl::StartRequest& start = message.start;
            if (!start.format.isValid() || start.zones.isEmpty() ||
                start.zones.size() > TalkControl::kMaxZones ||
                (start.chime == TalkControl::ChimeMode::Named && start.chimeName.isEmpty())) {
                __builtin_trap();
            }
            LiveAudioInput input(start.format, LiveAudioInput::Options(), 0);
            if (!input.isValid()) {
                __builtin_trap();
            }
            (void)TalkControl::accepted(start.zones, start.format, 60);
            break;
        }
        case TalkControl::Message::Type::Invalid:
            if (message.error.isEmpty()) {
                __builtin_trap();
            }
            (void)TalkControl::refused(TalkControl::RefusalReason::BadRequest, message.error);
            break;
        case TalkControl::Message::Type::Stop:
            break;
    }
    return 0;
}
