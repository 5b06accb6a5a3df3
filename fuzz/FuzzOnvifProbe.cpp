// ProbeMatch answers to the WS-Discovery probe, read as the SDK's search does: the three values, the
// MAC address from the scopes or the endpoint address, the name, then the record's address fields.

#include "FuzzSupport.h"
#include "device/DeviceRecord.h"
#include "device/OnvifProbe.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(OnvifProbe::kMaxDatagram)) {
        return -1;  // the receive buffer holds no more; keep such inputs out of the corpus
    }
    QString address, scopes, xaddrs;
    OnvifProbe::parseProbeMatch(FuzzSupport::bytes(data, size), address, scopes, xaddrs);
    QString mac = OnvifProbe::macFromScopes(scopes);
    if (mac.isEmpty()) {
        mac = OnvifProbe::macFromAddress(address);
    }
    auto* record = new DeviceRecord;
    record->name = OnvifProbe::nameFromScopes(scopes);
    record->ip = QStringLiteral("10.200.0.2");  // the datagram's source address
    record->mac = mac;
    record->parseIp(record->ip);
    record->parseMac(record->mac);
    record->release();
    return 0;
}
