// An SDP offer or answer body as a call reads it (without the SIP around it, so that the fuzzer
// spends its time on our SDP reader).

#include "FuzzSupport.h"
#include "SdpOffer.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SdpOffer::read(FuzzSupport::bytes(data, size));
    return 0;
}
