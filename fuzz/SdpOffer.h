#pragma once
// What the user agent does with an SDP offer it received (shared by the SIP and SDP fuzz targets):
// the session parsed, the first audio line with a port and the first video line, their payload
// lists, a codec pair for each offered audio format as a call's start makes it, and the answer
// texts (the one mirroring every offered line, and the plain one).

#include <QByteArray>

namespace SdpOffer {
// False when the body is not an SDP session description.
bool read(const QByteArray& body);
}  // namespace SdpOffer
