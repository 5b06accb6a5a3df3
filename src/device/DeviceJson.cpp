#include "device/DeviceJson.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "device/DeviceRecord.h"
#include "device/RtpSettings.h"
#include "device/SipSettings.h"

namespace DeviceJson {

QByteArray escape(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 8);
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (u < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof(code), "\\u%04x", u);
                    out += code;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

const cJSON* member(const cJSON* object, const char* name) {
    if (!object || !cJSON_IsObject(object)) {
        return nullptr;
    }
    return cJSON_GetObjectItem(object, name);  // case-insensitive
}

QString stringMember(const cJSON* object, const char* name) {
    const cJSON* item = member(object, name);
    return cJSON_IsString(item) && item->valuestring ? QString::fromUtf8(item->valuestring) : QString();
}

int intMember(const cJSON* object, const char* name, int fallback) {
    const cJSON* item = member(object, name);
    if (cJSON_IsNumber(item)) {
        return item->valueint;
    }
    if (cJSON_IsString(item) && item->valuestring) {
        bool ok = false;
        const int value = QByteArray(item->valuestring).trimmed().toInt(&ok);
        return ok ? value : fallback;
    }
    return fallback;
}

long long replyId(const cJSON* object) {
    const cJSON* item = member(object, "id");
    if (cJSON_IsNumber(item)) {
        const double value = item->valuedouble;
        return std::isfinite(value) && std::fabs(value) < 9e15 ? static_cast<long long>(value) : -1;
    }
    if (cJSON_IsString(item) && item->valuestring) {
        long long value = 0;
        return std::sscanf(item->valuestring, "%lld", &value) == 1 ? value : -1;
    }
    return -1;
}

void readRtp(RtpSettings& settings, const cJSON* object) {
    if (!object || !cJSON_IsObject(object)) {
        settings.clear();
        return;
    }
    settings.enable = intMember(object, "enable");
    settings.rtpIP = stringMember(object, "rtpIP");
    settings.rtpPort = intMember(object, "rtpPort");
}

void readSip(SipSettings& s, const cJSON* object) {
    if (!object || !cJSON_IsObject(object)) {
        return;
    }
    s.protocol = stringMember(object, "protocol");
    s.serverHost = stringMember(object, "serverHost");
    s.serverPort = stringMember(object, "serverPort");
    s.displayName = stringMember(object, "displayName");
    s.account = stringMember(object, "account");
    s.authName = stringMember(object, "authName");
    s.password = stringMember(object, "password");
    s.proxyStatus = stringMember(object, "proxyStatus");
    s.proxyServer = stringMember(object, "proxyHost");
    s.proxyPort = stringMember(object, "proxyPort");
    s.expires = stringMember(object, "expires");
}

DeviceRecord* recordFromReply(const uint8_t senderIp[4], const uint8_t senderMac[6], const cJSON* reply) {
    auto* record = new DeviceRecord;
    record->setIpFromBytes(senderIp);
    record->setMacFromBytes(senderMac);
    if (!reply || !cJSON_IsObject(reply)) {
        return record;
    }
    for (const cJSON* item = reply->child; item; item = item->next) {
        if (!item->string) {
            continue;
        }
        if (cJSON_IsString(item) && item->valuestring) {
            record->setAttribute(item->string, item->valuestring);
        } else if (cJSON_IsNumber(item)) {
            const double value = item->valuedouble;
            const long long whole =
                std::isfinite(value) && std::fabs(value) < 9e15 ? static_cast<long long>(value) : 0;
            record->setAttribute(item->string, QByteArray::number(whole).constData());
        }
    }
    return record;
}

}  // namespace DeviceJson
