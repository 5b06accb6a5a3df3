#pragma once
// What the user agent does with an SDP offer it received (shared by the SIP and SDP fuzz targets):
// the session parsed, the first audio and video media with their addresses, their payload lists,
// a codec pair for each audio format as a call's start makes it, and the answer text.

#include <QByteArray>

namespace SdpOffer {
// False when the body is not an SDP session description.
bool read(const QByteArray& body);
}  // namespace SdpOffer
