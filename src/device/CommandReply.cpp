/*
 * Parses a captured frame into the sender's addresses and a cJSON tree that the object owns and
 * frees in its destructor. id and succeeded read that tree through DeviceJson.
 */
#include "device/CommandReply.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "device/CommandFrame.h"
#include "device/DeviceJson.h"
#include "device/PacketBuffer.h"

CommandReply::CommandReply(const PacketBuffer* frame) {
    // A frame shorter than the header leaves the addresses zeroed, the text empty and json() null.
    if (!frame || frame->length() < CommandFrame::kHeaderSize) {
        return;
    }
    std::memcpy(senderMac, frame->data() + CommandFrame::kSenderMacOffset, 6);
    std::memcpy(senderIp, frame->data() + CommandFrame::kSenderIpOffset, 4);
    // The sender addresses are copied before this test, so a frame without the magic still reports
    // its sender (noteUnusable logs it).
    if (!CommandFrame::isCommandFrame(frame->data(), frame->length())) {
        return;
    }
    m_text = CommandFrame::text(frame->data(), frame->length());
    // Parsed with the text's length, so no NUL terminator is needed; if parsing fails, m_json
    // stays null.
    m_json = cJSON_ParseWithLength(m_text.constData(), static_cast<size_t>(m_text.size()));
}

CommandReply::~CommandReply() {
    cJSON_Delete(m_json);
}

long long CommandReply::id() const {
    return m_json ? DeviceJson::replyId(m_json) : -1;
}

bool CommandReply::succeeded() const {
    return DeviceJson::stringMember(m_json, "result") == QLatin1String("success");
}
