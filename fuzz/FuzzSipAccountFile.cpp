// The account file of "quorvactl set-sip" as the command reads it, then each account in the JSON form
// the device receives. That form must carry every field unchanged to a JSON reader like the
// device's (cJSON): an account that comes out differently would be stored wrong on the device.

#include <cjson/cJSON.h>
#include <cstring>

#include "FuzzSupport.h"
#include "SipAccountFile.h"
#include "device/SipSettings.h"

namespace {

// The value as a C-string reader sees it: text up to the first NUL character.
QByteArray asCString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const qsizetype nul = utf8.indexOf('\0');
    return nul < 0 ? utf8 : utf8.left(nul);
}

void checkMember(const cJSON* object, const char* name, const QString& value) {
    // A lone surrogate has no UTF-8 form: it cannot reach a device unchanged by any route.
    if (QString::fromUtf8(value.toUtf8()) != value) {
        return;
    }
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!cJSON_IsString(item) || asCString(value) != QByteArray(item->valuestring)) {
        __builtin_trap();
    }
}

void checkDeviceForm(const SipSettings& account) {
    const QByteArray text = account.toJson();
    if (text.size() > SipSettings::kJsonLimit) {
        return;  // refused before sending
    }
    cJSON* root = cJSON_ParseWithLength(text.constData(), static_cast<size_t>(text.size()));
    if (!cJSON_IsObject(root)) {
        __builtin_trap();
    }
    checkMember(root, "protocol", account.protocol);
    checkMember(root, "account", account.account);
    checkMember(root, "authName", account.authName);
    checkMember(root, "password", account.password);
    checkMember(root, "displayName", account.displayName);
    checkMember(root, "serverHost", account.serverHost);
    checkMember(root, "serverPort", account.serverPort);
    checkMember(root, "proxyStatus", account.proxyStatus);
    checkMember(root, "proxyServer", account.proxyServer);
    checkMember(root, "proxyPort", account.proxyPort);
    checkMember(root, "expires", account.expires);
    cJSON_Delete(root);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SipAccountFile accounts;
    QString problem;
    if (!SipAccountFileText::parse(FuzzSupport::bytes(data, size), &accounts, &problem)) {
        return 0;
    }
    checkDeviceForm(accounts.sip0);
    checkDeviceForm(accounts.sip1);
    (void)SipAccountFileText::toJson(accounts.sip0, true);
    (void)accounts.sip1.isValid();
    return 0;
}
