#include "device/AdapterInfo.h"

#include "core/RDHelper.h"

void AdapterInfo::copyFrom(const AdapterInfo* other) {
    *this = other ? *other : AdapterInfo();
}

QString AdapterInfo::ipv4Text() const {
    return RDHelper::formatIpv4(ipv4);
}

QString AdapterInfo::macText() const {
    return RDHelper::formatMac(mac);
}
