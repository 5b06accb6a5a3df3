#pragma once
// The account file of "quorvactl set-sip": a JSON object with the two accounts "sip0" and "sip1" in the
// form get-sip prints them (also get-sip's whole output for one device, an array of one such object).
// Any thread (pure functions).

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "device/SipSettings.h"

struct SipAccountFile {
    SipSettings sip0, sip1;
    bool hasPassword0 = false, hasPassword1 = false;  // an account without one keeps the device's
};

namespace SipAccountFileText {

// Reads the file's text; false with the problem in *problem when it does not hold both accounts.
bool parse(const QByteArray& text, SipAccountFile* accounts, QString* problem);

// One account as get-sip prints it (the password only when asked).
QJsonObject toJson(const SipSettings& account, bool showPassword);
// One account from the file: the field names of get-sip ("proxyHost" accepted for proxyServer), strings
// or numbers.
SipSettings fromJson(const QJsonObject& object);

}  // namespace SipAccountFileText
