#include "core/RDHelper.h"

#include <QHostAddress>

namespace RDHelper {

QString fileName(const QString& path) {
    const int separator = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return separator < 0 ? path : path.mid(separator + 1);
}

QString baseName(const QString& path) {
    const QString name = fileName(path);
    const int dot = name.lastIndexOf('.');
    if (dot < 0 || dot == name.size() - 1) {
        return name;
    }
    return name.left(dot);
}

QString formatDuration(double seconds) {
    const long long total = seconds > 0 ? static_cast<long long>(seconds) : 0;
    if (total <= 3600) {
        return QString::asprintf("%02lld:%02lld", total / 60, total % 60);
    }
    return QString::asprintf("%02lld:%02lld:%02lld", total / 3600, (total % 3600) / 60, total % 60);
}

QString formatIpv4(const uint8_t bytes[4]) {
    return QString::asprintf("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
}

QString formatMac(const uint8_t bytes[6]) {
    return QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                             bytes[4], bytes[5]);
}

bool isValidHostAddress(const QString& text) {
    const int colon = text.indexOf(':');
    const QString host = colon < 0 ? text : text.left(colon);
    return !QHostAddress(host).isNull();
}

QString normalisePunctuation(const QString& text) {
    QString result = text;
    result.replace(QChar(0xFF1A), QChar(':'));
    result.replace(QChar(0x3002), QChar('.'));
    return result;
}

}  // namespace RDHelper
