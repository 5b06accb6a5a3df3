// Reply frames of the device protocol as the SDK reads them: the input is the JSON text a device
// sends, carried in a frame built like a device's; the input is also read as a whole captured frame.

#include <cstring>

#include "FuzzSupport.h"
#include "device/CommandFrame.h"
#include "device/CommandReply.h"
#include "device/DeviceJson.h"
#include "device/DeviceRecord.h"
#include "device/PacketBuffer.h"
#include "device/RtpSettings.h"
#include "device/SipSettings.h"

namespace {

// What the SDK takes from a reply: its id and result, a search answer's record, the SIP accounts
// and the RTP entries.
void readReply(const CommandReply& reply) {
    volatile long long id = reply.id();
    volatile bool ok = reply.succeeded();
    (void)id;
    (void)ok;
    (void)reply.text();
    const cJSON* json = reply.json();
    if (!json) {
        return;
    }
    if (DeviceJson::stringMember(json, "method") == QLatin1String("search")) {
        DeviceRecord* record = DeviceJson::recordFromReply(reply.senderIp, reply.senderMac, json);
        record->parseIp(record->ip);
        record->parseMac(record->mac);
        (void)record->isComplete();
        record->release();
    }
    SipSettings sip0, sip1;
    DeviceJson::readSip(sip0, DeviceJson::member(json, "sip0"));
    DeviceJson::readSip(sip1, DeviceJson::member(json, "sip1"));
    (void)sip0.isValid();
    (void)sip1.toJson();
    for (int i = 0; i <= 9; ++i) {
        RtpSettings entry;
        const QByteArray name = "rtp" + QByteArray::number(i);
        DeviceJson::readRtp(entry, DeviceJson::member(json, name.constData()));
        (void)entry.toJson();
    }
}

void readFrame(const uint8_t* data, int length) {
    PacketBuffer* frame = PacketBuffer::create(data, length);
    if (!frame) {
        return;
    }
    if (CommandFrame::isCommandFrame(frame->data(), frame->length())) {
        (void)std::strlen(frame->textAt(CommandFrame::kHeaderSize));  // the SDK logs this text
    }
    {
        CommandReply reply(frame);
        readReply(reply);
    }
    frame->release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CommandFrame::Addresses addresses{};
    const uint8_t deviceMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    const uint8_t deviceIp[4] = {10, 200, 0, 2};
    std::memcpy(addresses.sourceMac, deviceMac, 6);
    std::memcpy(addresses.sourceIp, deviceIp, 4);
    std::memset(addresses.destinationMac, 0xff, 6);
    const size_t room = PacketBuffer::kMaxFrame - CommandFrame::kHeaderSize;
    const QByteArray text = FuzzSupport::bytes(data, size < room ? size : room);
    if (PacketBuffer* frame = CommandFrame::build(addresses, text)) {
        readFrame(frame->data(), frame->length());
        frame->release();
    }
    if (size <= static_cast<size_t>(PacketBuffer::kMaxFrame)) {
        readFrame(data, static_cast<int>(size));
    }
    return 0;
}
