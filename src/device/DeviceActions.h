#pragma once
// Device changes that also update the record, the way the settings panels do it: each calls the device client
// and writes the applied values into the record only when the device confirmed them.
// Same threads as the DeviceClient operations they call.

#include <QList>
#include <QString>
#include <QStringList>

#include "device/RtpSettings.h"
#include "device/SipSettings.h"

class DeviceRecord;
class DeviceClient;

namespace DeviceActions {

int setName(DeviceClient& client, DeviceRecord* device, const QString& name);
// DHCP leaves the record as it is: the device picks its address later.
int setDhcp(DeviceClient& client, DeviceRecord* device);
int setStaticIp(DeviceClient& client, DeviceRecord* device, const QString& ip, const QString& gateway,
                const QString& netmask, const QString& dns1, const QString& dns2);
// Sends the password's digest as the new password and the typed text as the old one; the record keeps
// the account and the digest.
int setAccount(DeviceClient& client, DeviceRecord* device, const QString& account, const QString& password);
int setVolume(DeviceClient& client, DeviceRecord* device, int micVolume, int outVolume, bool autoMute);
// Reads/writes the SIP accounts; the record's "sipInfo" summary follows on success.
int readSip(DeviceClient& client, DeviceRecord* device, SipSettings& sip0, SipSettings& sip1);
int writeSip(DeviceClient& client, DeviceRecord* device, const SipSettings& sip0, const SipSettings& sip1);
// Reads ten entries / writes the list; the record's "rtpInfo" summary follows on success.
int readRtp(DeviceClient& client, DeviceRecord* device, QList<RtpSettings>& entries);
int writeRtp(DeviceClient& client, DeviceRecord* device, const QList<RtpSettings>& entries);

// Lower-case hexadecimal MD5 of the UTF-8 password (32 characters).
QString passwordDigest(const QString& password);
// "account@serverHost" of the first account with both set, else empty.
QString sipSummary(const SipSettings& sip0, const SipSettings& sip1);
// "rtpIP:rtpPort" of the last entry with an address and a port above 0, else empty.
QString rtpSummary(const QList<RtpSettings>& entries);
// One entry from "IP:PORT" (split at the last ':' unless it is the first character), enable 1.
RtpSettings parseRtpEntry(const QString& text);
// Consecutive addresses for several devices: AddressPlan::consecutive (inside the subnet).
// Dotted decimal, each part 0-255 without leading zeros.
bool isValidAddress(const QString& text);
// What the device table lists of a search: the records of type "KB40" or "NPRT60" (any case) whose MAC
// no earlier listed record has, sorted by MAC ignoring case. Retains and releases nothing.
QList<DeviceRecord*> listedDevices(const QList<DeviceRecord*>& found);

}  // namespace DeviceActions
