// Replies of a device's HTTP CGI (JSON bodies), read by the device operations that parse them: the
// overview and audio settings of a search, the RTP and SIP settings, and the read-modify-write of the
// volume and SIP forms.

#include <QList>

#include "CgiReplyTransport.h"
#include "FuzzSupport.h"
#include "device/CgiCommands.h"
#include "device/CgiRequest.h"
#include "device/DeviceRecord.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CgiReplyTransport::setBody(FuzzSupport::bytes(data, size));
    CgiRequest http;
    CgiCommands cgi(http, CgiRequest::kDeviceTimeoutMs);
    auto* device = new DeviceRecord;
    device->ip = QStringLiteral("10.200.0.2");
    device->mac = QStringLiteral("02:00:5e:10:20:30");
    device->parseIp(device->ip);
    device->parseMac(device->mac);

    cgi.readOverview(device);
    (void)device->isComplete();
    QList<RtpSettings> entries(10);
    cgi.getRtpSettings(device, entries);
    SipSettings sip0, sip1;
    cgi.getSipSettings(device, sip0, sip1);
    cgi.setSipSettings(device, sip0, sip1);
    cgi.setDeviceVolume(device, 5, 7, 1);
    device->release();
    return 0;
}
