#include "device/RtpSettings.h"

#include <cjson/cJSON.h>

#include "device/DeviceJson.h"

void RtpSettings::clear() {
    enable = 0;
    rtpIP.clear();
    rtpPort = 0;
}

bool RtpSettings::fromJson(const QByteArray& objectText) {
    cJSON* root = cJSON_ParseWithLength(objectText.constData(), static_cast<size_t>(objectText.size()));
    const bool isObject = cJSON_IsObject(root);
    DeviceJson::readRtp(*this, isObject ? root : nullptr);
    cJSON_Delete(root);
    return isObject;
}

QByteArray RtpSettings::toJson() const {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddNumberToObject(object, "enable", enable);
    cJSON_AddStringToObject(object, "rtpIP", rtpIP.toUtf8().constData());
    cJSON_AddNumberToObject(object, "rtpPort", rtpPort);
    char* printed = cJSON_Print(object);
    QByteArray text(printed ? printed : "");
    cJSON_free(printed);
    cJSON_Delete(object);
    return text;
}
