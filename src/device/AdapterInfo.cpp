#include "AdapterInfo.h"

#include <cstdio>

void AdapterInfo::copyFrom(const AdapterInfo* other) {
    *this = other ? *other : AdapterInfo();
}

QString AdapterInfo::ipv4Text() const {
    return QStringLiteral("%1.%2.%3.%4").arg(ipv4[0]).arg(ipv4[1]).arg(ipv4[2]).arg(ipv4[3]);
}

QString AdapterInfo::macText() const {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return QString::fromLatin1(text);
}
