#pragma once
// JSON helpers of the device layer (cJSON stays inside it). Any thread.

#include <QByteArray>
#include <QString>
#include <cstdint>

struct cJSON;
class DeviceRecord;
class RtpSettings;
class SipSettings;

namespace DeviceJson {

// The text escaped for use between double quotes in JSON (quotes, backslashes, control characters).
QByteArray escape(const QString& text);

// Member lookups ignoring the case of the name.
const cJSON* member(const cJSON* object, const char* name);
// A string member's text, or empty.
QString stringMember(const cJSON* object, const char* name);
// Integer value of a number member (a numeric string also counts); fallback otherwise.
int intMember(const cJSON* object, const char* name, int fallback = 0);
// The command id of a reply: a number's value, a string scanned as a decimal, else -1.
long long replyId(const cJSON* object);

void readRtp(RtpSettings& settings, const cJSON* object);
void readSip(SipSettings& settings, const cJSON* object);

// A new record (one reference) from a search reply: the frame's sender addresses, then every string
// and number member of the reply in document order.
DeviceRecord* recordFromReply(const uint8_t senderIp[4], const uint8_t senderMac[6], const cJSON* reply);

}  // namespace DeviceJson
