#pragma once
// Small text and path operations shared by the whole program. Any thread.

#include <QString>
#include <cstdint>

namespace RDHelper {

// Text after the last '/' or '\\'.
QString fileName(const QString& path);
// fileName() cut before its last '.', unless there is none or it is the last character.
QString baseName(const QString& path);
// "mm:ss" up to 3600 s, "hh:mm:ss" above (whole seconds, truncated).
QString formatDuration(double seconds);
QString formatIpv4(const uint8_t bytes[4]);
// Six lower-case hexadecimal pairs joined by ':'.
QString formatMac(const uint8_t bytes[6]);
// The part before the first ':' parses as an IP address.
bool isValidHostAddress(const QString& text);
// Full-width colon and ideographic full stop typed by East Asian input methods become ':' and '.'.
QString normalisePunctuation(const QString& text);

}  // namespace RDHelper
