// An SDP offer or answer body as a call reads it (without the SIP around it, so that the fuzzer
// spends its time on the SDP parser and on what we make of its result).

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
