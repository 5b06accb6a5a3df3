#include "device/DeviceRecord.h"

#include <cstring>

#include "core/RDHelper.h"

namespace {

// Reads an optionally signed decimal number; advances p. False when no digit follows.
bool readDecimal(const char*& p, long long& value) {
    while (*p == ' ' || *p == '\t' || *p == '\n') {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value < (1LL << 40)) {
            value = value * 10 + (*p - '0');
        }
        ++p;
    }
    if (negative) {
        value = -value;
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

DeviceRecord::DeviceRecord() = default;

DeviceRecord::~DeviceRecord() = default;

void DeviceRecord::retain() {
    m_references.fetch_add(1, std::memory_order_relaxed);
}

void DeviceRecord::release() {
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

void DeviceRecord::copyAttributesFrom(const DeviceRecord& other) {
    if (&other == this) {
        return;
    }
    std::memcpy(macBytes, other.macBytes, sizeof(macBytes));
    std::memcpy(ipBytes, other.ipBytes, sizeof(ipBytes));
    mac = other.mac;
    name = other.name;
    type = other.type;
    ipMode = other.ipMode;
    version = other.version;
    ip = other.ip;
    gateway = other.gateway;
    netmask = other.netmask;
    dns1 = other.dns1;
    dns2 = other.dns2;
    sn = other.sn;
    uid = other.uid;
    extras = other.extras;
}

void DeviceRecord::setAttribute(const char* key, const char* value) {
    if (!key || !value) {
        return;
    }
    setAttribute(QString::fromUtf8(key), QString::fromUtf8(value));
}

void DeviceRecord::setAttribute(const QString& key, const QString& value) {
    if (key == QLatin1String("mac")) {
        mac = value;
    } else if (key == QLatin1String("name")) {
        name = value;
    } else if (key == QLatin1String("type") || key == QLatin1String("deviceType")) {
        type = value;
    } else if (key == QLatin1String("ipMode") || key == QLatin1String("IpMode")) {
        ipMode = value;
    } else if (key == QLatin1String("version") || key == QLatin1String("appVersion")) {
        version = value;
    } else if (key == QLatin1String("ip") || key == QLatin1String("sIp")) {
        ip = value;
    } else if (key == QLatin1String("gateway")) {
        gateway = value;
    } else if (key == QLatin1String("netmask")) {
        netmask = value;
    } else if (key == QLatin1String("dns1")) {
        dns1 = value;
    } else if (key == QLatin1String("dns2")) {
        dns2 = value;
    } else if (key == QLatin1String("sn")) {
        sn = value;
    } else if (key == QLatin1String("uid")) {
        uid = value;
    } else {
        extras.insert(key, value);
    }
}

int DeviceRecord::extraInt(const QString& key) const {
    bool ok = false;
    const int value = extra(key).trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

void DeviceRecord::setIpFromBytes(const uint8_t bytes[4]) {
    std::memcpy(ipBytes, bytes, 4);
    ip = RDHelper::formatIpv4(bytes);
}

void DeviceRecord::setMacFromBytes(const uint8_t bytes[6]) {
    std::memcpy(macBytes, bytes, 6);
    mac = RDHelper::formatMac(bytes);
}

bool DeviceRecord::parseIp(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    const char* p = bytes.constData();
    uint8_t parsed[4];
    for (int i = 0; i < 4; ++i) {
        long long value = 0;
        if (i > 0 && *p++ != '.') {
            return false;
        }
        if (!readDecimal(p, value)) {
            return false;
        }
        parsed[i] = static_cast<uint8_t>(value & 0xff);
    }
    std::memcpy(ipBytes, parsed, 4);
    return true;
}

bool DeviceRecord::parseMac(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    const char* p = bytes.constData();
    uint8_t parsed[6];
    for (int i = 0; i < 6; ++i) {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        if (hexDigit(*p) < 0) {
            return false;
        }
        unsigned value = 0;
        while (hexDigit(*p) >= 0) {
            value = (value << 4) | static_cast<unsigned>(hexDigit(*p));
            ++p;
        }
        parsed[i] = static_cast<uint8_t>(value & 0xff);
        if (i < 5) {
            if (*p == '\0') {
                return false;
            }
            ++p;  // any single separator
        }
    }
    std::memcpy(macBytes, parsed, 6);
    return true;
}

bool DeviceRecord::usesHttp() const {
    return extra(QStringLiteral("searchType")).compare(QLatin1String("onvif"), Qt::CaseInsensitive) == 0;
}

bool DeviceRecord::lessByIp(const DeviceRecord* a, const DeviceRecord* b) {
    return a->ip.compare(b->ip, Qt::CaseInsensitive) < 0;
}
bool DeviceRecord::greaterByIp(const DeviceRecord* a, const DeviceRecord* b) {
    return a->ip.compare(b->ip, Qt::CaseInsensitive) > 0;
}
bool DeviceRecord::lessByMac(const DeviceRecord* a, const DeviceRecord* b) {
    return a->mac.compare(b->mac, Qt::CaseInsensitive) < 0;
}
bool DeviceRecord::greaterByMac(const DeviceRecord* a, const DeviceRecord* b) {
    return a->mac.compare(b->mac, Qt::CaseInsensitive) > 0;
}
bool DeviceRecord::lessByName(const DeviceRecord* a, const DeviceRecord* b) {
    return a->name.compare(b->name, Qt::CaseInsensitive) < 0;
}
bool DeviceRecord::greaterByName(const DeviceRecord* a, const DeviceRecord* b) {
    return a->name.compare(b->name, Qt::CaseInsensitive) > 0;
}
