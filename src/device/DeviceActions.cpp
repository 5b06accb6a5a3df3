/*
 * Wraps DeviceClient operations for the settings panels. Each wrapper forwards to the client and
 * copies the applied values into the DeviceRecord only when the call returns 0, so a failed or
 * cancelled call leaves the record as it was. The free helpers build the summaries stored in the
 * record's "sipInfo" and "rtpInfo" extras, parse and check typed input, and filter search results
 * for the device table.
 */
#include "device/DeviceActions.h"

#include <QCryptographicHash>
#include <algorithm>

#include "device/AddressPlan.h"
#include "device/DeviceClient.h"
#include "device/DeviceRecord.h"

namespace DeviceActions {

int setName(DeviceClient& client, DeviceRecord* device, const QString& name) {
    const int result = client.setName(device, name);
    // 0 is the client's success code. Any other value (-1 from DeviceClient::fail) leaves
    // device->name unchanged, and the reason is in client.lastError().
    if (result == 0) {
        device->name = name;
    }
    return result;
}

int setDhcp(DeviceClient& client, DeviceRecord* device) {
    return client.setIp(device);
}

int setStaticIp(DeviceClient& client, DeviceRecord* device, const QString& ip, const QString& gateway,
                const QString& netmask, const QString& dns1, const QString& dns2) {
    const int result = client.setIp(device, ip, gateway, netmask, dns1, dns2);
    if (result == 0) {
        device->ip = ip;
        device->gateway = gateway;
        device->netmask = netmask;
        device->dns1 = dns1;
        device->dns2 = dns2;
    }
    return result;
}

int setAccount(DeviceClient& client, DeviceRecord* device, const QString& account, const QString& password) {
    // The digest is computed once and used for both the command and the record, so both hold the
    // same 32-character string.
    const QString digest = passwordDigest(password);
    // On devices that do not use HTTP, only the account and the digest go out.
    const int result = client.setAccountPassword(device, account, digest, password);
    if (result == 0) {
        device->setAccount(account);
        device->setPassword(digest);
    }
    return result;
}

int setVolume(DeviceClient& client, DeviceRecord* device, int micVolume, int outVolume, bool autoMute) {
    // autoMute is passed as 1 or 0 because the client takes an int.
    const int result = client.setDeviceVolume(device, micVolume, outVolume, autoMute ? 1 : 0);
    if (result == 0) {
        device->setExtraInt(QStringLiteral("micVolume"), micVolume);
        device->setExtraInt(QStringLiteral("outVolume"), outVolume);
        device->setAutoMute(autoMute ? 1 : 0);
    }
    return result;
}

int readSip(DeviceClient& client, DeviceRecord* device, SipSettings& sip0, SipSettings& sip1) {
    // Cleared first, so any field the read does not fill stays empty instead of keeping an earlier
    // value.
    sip0.clear();
    sip1.clear();
    const int result = client.getSipSettings(device, sip0, sip1);
    if (result == 0) {
        device->setExtra(QStringLiteral("sipInfo"), sipSummary(sip0, sip1));
    }
    return result;
}

int writeSip(DeviceClient& client, DeviceRecord* device, const SipSettings& sip0, const SipSettings& sip1) {
    const int result = client.setSipSettings(device, sip0, sip1);
    if (result == 0) {
        device->setExtra(QStringLiteral("sipInfo"), sipSummary(sip0, sip1));
    }
    return result;
}

int readRtp(DeviceClient& client, DeviceRecord* device, QList<RtpSettings>& entries) {
    // Ten default entries, because the client fills members rtp0..rtp9 into the list by index and
    // reads only as many as the list holds.
    entries = QList<RtpSettings>(10);
    const int result = client.getRtpSettings(device, entries);
    if (result == 0) {
        device->setExtra(QStringLiteral("rtpInfo"), rtpSummary(entries));
    }
    return result;
}

int writeRtp(DeviceClient& client, DeviceRecord* device, const QList<RtpSettings>& entries) {
    const int result = client.setRtpSettings(device, entries);
    if (result == 0) {
        device->setExtra(QStringLiteral("rtpInfo"), rtpSummary(entries));
    }
    return result;
}

QString passwordDigest(const QString& password) {
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString sipSummary(const SipSettings& sip0, const SipSettings& sip1) {
    for (const SipSettings* sip : {&sip0, &sip1}) {
        if (!sip->account.isEmpty() && !sip->serverHost.isEmpty()) {
            return QStringLiteral("%1@%2").arg(sip->account, sip->serverHost);
        }
    }
    return QString();
}

QString rtpSummary(const QList<RtpSettings>& entries) {
    QString summary;
    // No break: each qualifying entry overwrites summary, so the last one wins. Entries with port
    // 0 or an empty address are skipped.
    for (const RtpSettings& entry : entries) {
        if (!entry.rtpIP.isEmpty() && entry.rtpPort > 0) {
            summary = QStringLiteral("%1:%2").arg(entry.rtpIP).arg(entry.rtpPort);
        }
    }
    return summary;
}

RtpSettings parseRtpEntry(const QString& text) {
    RtpSettings entry;
    entry.enable = 1;
    const int colon = text.lastIndexOf(':');
    // A colon at position 0 (text starting with ':') or no colon at all (-1) keeps the whole text
    // as the address and sets no rtpPort here.
    if (colon > 0) {
        entry.rtpIP = text.left(colon);
        entry.rtpPort = text.mid(colon + 1).toInt();  // 0 when empty or not a number
    } else {
        entry.rtpIP = text;
    }
    return entry;
}

bool isValidAddress(const QString& text) {
    return AddressPlan::isValidAddress(text);
}

QList<DeviceRecord*> listedDevices(const QList<DeviceRecord*>& found) {
    const auto isSupported = [](const DeviceRecord* record) {
        return record->type.compare(QLatin1String("KB40"), Qt::CaseInsensitive) == 0 ||
               record->type.compare(QLatin1String("NPRT60"), Qt::CaseInsensitive) == 0;
    };
    QList<DeviceRecord*> listed;
    for (DeviceRecord* record : found) {
        // Only records already in listed are searched, so the first supported record with a given
        // MAC is kept. An unsupported record never blocks a later one, and the exact comparison
        // treats MACs that differ only in case as different.
        const bool known = std::any_of(listed.cbegin(), listed.cend(), [record](const DeviceRecord* other) {
            return other->mac == record->mac;
        });
        if (isSupported(record) && !known) {
            listed.append(record);
        }
    }
    // stable_sort keeps records that compare equal in their search order.
    std::stable_sort(listed.begin(), listed.end(), DeviceRecord::lessByMac);
    return listed;
}

}  // namespace DeviceActions
