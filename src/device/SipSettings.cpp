#include "device/SipSettings.h"

#include <cjson/cJSON.h>

#include "device/DeviceJson.h"

bool SipSettings::operator==(const SipSettings& o) const {
    return protocol == o.protocol && account == o.account && authName == o.authName &&
           password == o.password && displayName == o.displayName && serverHost == o.serverHost &&
           serverPort == o.serverPort && proxyStatus == o.proxyStatus && proxyServer == o.proxyServer &&
           proxyPort == o.proxyPort && expires == o.expires;
}

void SipSettings::clear() {
    *this = SipSettings();
}

bool SipSettings::fromJson(const QByteArray& objectText) {
    cJSON* root = cJSON_ParseWithLength(objectText.constData(), static_cast<size_t>(objectText.size()));
    const bool isObject = cJSON_IsObject(root);
    if (isObject) {
        DeviceJson::readSip(*this, root);
    }
    cJSON_Delete(root);
    return isObject;
}

QByteArray SipSettings::toJson() const {
    using DeviceJson::escape;
    // Member names and spacing as devices have always received them; proxyServer is written under its
    // own name although devices report it as "proxyHost".
    return "{\"protocol\": \"" + escape(protocol) + "\", \"serverHost\" : \"" + escape(serverHost) +
           "\",\"serverPort\" : \"" + escape(serverPort) + "\", \"account\" : \"" + escape(account) +
           "\", \"authName\" : \"" + escape(authName) + "\", \"password\" : \"" + escape(password) +
           "\",\"displayName\" : \"" + escape(displayName) + "\",\"proxyStatus\":\"" + escape(proxyStatus) +
           "\", \"proxyServer\":\"" + escape(proxyServer) + "\", \"proxyPort\":\"" + escape(proxyPort) +
           "\", \"expires\":\"" + escape(expires) + "\"}";
}
