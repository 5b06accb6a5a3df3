// quorvactl's device settings: name, address, SIP accounts, RTP entries, volumes, login account, and
// the test sound, factory reset and restart. Each runs on the addressed devices through forEachDevice.

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <algorithm>
#include <memory>

#include "DeviceCommands.h"
#include "QuorvactlCommand.h"
#include "SipAccountFile.h"
#include "device/AddressPlan.h"
#include "device/DeviceActions.h"
#include "device/DeviceClient.h"
#include "device/DeviceRecord.h"

namespace {

using namespace DeviceCommands;

// The single positional NAME is given to every addressed device.
int runSetName(const QStringList& arguments) {
    return forEachDevice("set-name", arguments, {}, 1, 1, "NAME", kNoCheck,
                         [](DeviceClient& client, DeviceRecord* device, int, const Options& o, QString*) {
                             return DeviceActions::setName(client, device, o.positional[0]);
                         });
}

// The check and the action share the planned addresses through a shared_ptr, because forEachDevice
// holds its own copies of both lambdas. The check fills the plan, and the action reads it by
// device index.
int runSetIp(const QStringList& arguments) {
    // The addresses of every device, planned (and refused) before the first device is changed.
    auto planned = std::make_shared<QStringList>();
    const ArgumentCheck check = [planned](const Options& o, int count) {
        // value(0) gives an empty string when no positional is given, so an empty argument list
        // falls through to the usage message.
        const QString mode = o.positional.value(0);
        if (mode == QLatin1String("dhcp")) {
            if (o.positional.size() != 1) {
                errLine() << "quorvactl set-ip: dhcp takes no addresses";
                return kExitUsage;
            }
            return 0;
        }
        // Static mode needs 4 or 6 positionals: the mode, IP, gateway and netmask, plus either
        // both DNS servers or neither.
        if (mode != QLatin1String("static") || (o.positional.size() != 4 && o.positional.size() != 6)) {
            errLine() << "quorvactl set-ip: use \"dhcp\" or \"static IP GATEWAY NETMASK [DNS1 DNS2]\"";
            return kExitUsage;
        }
        // The labels are indexed by positional position. Index 0 is the mode, which is never
        // checked as an address.
        const QStringList labels{"", "IP", "gateway", "netmask", "DNS 1", "DNS 2"};
        for (int i = 1; i < o.positional.size(); ++i) {
            if (!DeviceActions::isValidAddress(o.positional[i])) {
                errLine() << "quorvactl set-ip: " << labels[i] << " is not an address: " << o.positional[i];
                return kExitUsage;
            }
        }
        // Several devices, or a count not yet known (-1), would all get one address unless
        // --consecutive is given.
        if ((count > 1 || count < 0) && !o.has("consecutive")) {
            errLine() << "quorvactl set-ip: several devices would get the same address; add --consecutive";
            return kExitUsage;
        }
        // The arguments go in as IP, netmask, gateway, in that order. max(count, 1) asks for at
        // least one address while the count is -1. Each call replaces the plan, so a call with the
        // known count overrides one made while it was unknown.
        const AddressPlan::Result plan =
            AddressPlan::consecutive(o.positional[1], o.positional[3], o.positional[2], std::max(count, 1));
        if (!plan.ok()) {
            errLine() << "quorvactl set-ip: " << plan.message << "; no device was changed";
            return kExitUsage;
        }
        *planned = plan.addresses;
        return 0;
    };
    return forEachDevice(
        "set-ip", arguments, {kConsecutive}, 1, 6,
        "dhcp | static IP GATEWAY NETMASK [DNS1 DNS2] [--consecutive]", check,
        [planned](DeviceClient& client, DeviceRecord* device, int index, const Options& o, QString* note) {
            // DHCP ignores the plan and the other positionals.
            if (o.positional[0] == QLatin1String("dhcp")) {
                return DeviceActions::setDhcp(client, device);
            }
            // index is the device's position in MAC order, so the first device by MAC gets the
            // first planned address.
            const QString ip = planned->value(index);
            // value(4) and value(5) give empty strings when no DNS servers were given.
            const int result =
                DeviceActions::setStaticIp(client, device, ip, o.positional[2], o.positional[3],
                                           o.positional.value(4), o.positional.value(5));
            if (result == 0) {
                *note = "now " + ip;
            }
            return result;
        });
}

// Always prints JSON, and only after every device is done. Devices whose read failed are left out
// of the array, and their failure shows in the returned status.
int runGetSip(const QStringList& arguments) {
    auto devices = std::make_shared<QJsonArray>();
    const int status =
        forEachDevice("get-sip", arguments, {kShowPasswords}, 0, 0, "[--show-passwords]", kNoCheck,
                      [devices](DeviceClient& client, DeviceRecord* device, int, const Options& o, QString*) {
                          SipSettings sip0, sip1;
                          const int result = DeviceActions::readSip(client, device, sip0, sip1);
                          if (result == 0) {
                              // Passwords in the printed accounts are included only with
                              // --show-passwords, following how toJson uses its flag.
                              devices->append(QJsonObject{
                                  {"mac", device->mac},
                                  {"ip", device->ip},
                                  {"sip0", SipAccountFileText::toJson(sip0, o.has("show-passwords"))},
                                  {"sip1", SipAccountFileText::toJson(sip1, o.has("show-passwords"))}});
                          }
                          return result;
                      });
    // Printed even when some or all devices failed, so the output may be an empty array.
    printJson(QJsonDocument(*devices));
    return status;
}

// The JSON file is read and parsed once, in the check, before any device is contacted. Every
// device then gets the same accounts.
int runSetSip(const QStringList& arguments) {
    auto accounts = std::make_shared<SipAccountFile>();
    const ArgumentCheck check = [accounts](const Options& o, int) {
        QFile file(o.positional[0]);
        if (!file.open(QIODevice::ReadOnly)) {
            errLine() << "quorvactl set-sip: cannot read " << o.positional[0];
            return kExitUsage;
        }
        QString problem;
        if (!SipAccountFileText::parse(file.readAll(), accounts.get(), &problem)) {
            errLine() << "quorvactl set-sip: " << o.positional[0] << " " << problem;
            return kExitUsage;
        }
        return 0;
    };
    return forEachDevice(
        "set-sip", arguments, {}, 1, 1, "FILE.json (an account without \"password\" keeps the device's)",
        check, [accounts](DeviceClient& client, DeviceRecord* device, int, const Options&, QString* note) {
            // A copy for each device, so passwords kept from one device never reach the next one.
            SipAccountFile wanted = *accounts;
            // The device is read only when at least one account has no "password" key. That
            // account then keeps the device's current password while the other one is written as
            // given.
            if (!wanted.hasPassword0 || !wanted.hasPassword1) {
                SipSettings current0, current1;
                if (client.getSipSettings(device, current0, current1) != 0) {
                    *note = "cannot read the passwords to keep: " + client.lastError();
                    return -1;
                }
                wanted.sip0.password = wanted.hasPassword0 ? wanted.sip0.password : current0.password;
                wanted.sip1.password = wanted.hasPassword1 ? wanted.sip1.password : current1.password;
            }
            return DeviceActions::writeSip(client, device, wanted.sip0, wanted.sip1);
        });
}

// The check saves --json into a shared flag that the action and the printing after forEachDevice
// both read.
int runGetRtp(const QStringList& arguments) {
    auto devices = std::make_shared<QJsonArray>();
    auto json = std::make_shared<bool>(false);
    const int status = forEachDevice(
        "get-rtp", arguments, {kJson}, 0, 0, "[--json]",
        [json](const Options& o, int) {
            *json = o.has("json");
            return 0;
        },
        [devices, json](DeviceClient& client, DeviceRecord* device, int, const Options&, QString*) {
            QList<RtpSettings> entries;
            const int result = DeviceActions::readRtp(client, device, entries);
            if (result != 0) {
                return result;
            }
            QJsonArray list;
            for (const RtpSettings& e : entries) {
                list.append(QJsonObject{{"enable", e.enable}, {"rtpIP", e.rtpIP}, {"rtpPort", e.rtpPort}});
            }
            devices->append(QJsonObject{{"mac", device->mac}, {"ip", device->ip}, {"rtp", list}});
            // In text mode each device prints as soon as it is read. In JSON mode the entries are
            // collected and printed once at the end.
            if (!*json) {
                outLine() << device->mac << " (" << device->ip << ")";
                for (int i = 0; i < entries.size(); ++i) {
                    const RtpSettings& e = entries[i];
                    // Entries are numbered from 1, right-aligned to two characters. An entry
                    // without an IP shows as "-", and a disabled one is marked.
                    outLine() << "  " << QString::number(i + 1).rightJustified(2) << "  "
                              << (e.rtpIP.isEmpty() ? QStringLiteral("-")
                                                    : e.rtpIP + ':' + QString::number(e.rtpPort))
                              << (e.enable ? "" : "  (disabled)");
                }
            }
            return 0;
        });
    if (*json) {
        printJson(QJsonDocument(*devices));
    }
    return status;
}

// "N=IP:PORT" (N from 1 to 10) or "N=" (empty entry) into index and entry; false when malformed.
bool readRtpEntry(const QString& text, int* index, RtpSettings* entry) {
    const int equals = static_cast<int>(text.indexOf('='));
    if (equals < 0 || !readInt(text.left(equals), 1, 10, index)) {
        return false;
    }
    // The user's 1 to 10 becomes the 0-based index that runSetRtp uses.
    --*index;
    const QString value = text.mid(equals + 1);
    if (value.isEmpty()) {
        *entry = RtpSettings();
        return true;
    }
    *entry = DeviceActions::parseRtpEntry(value);
    // A non-empty value must parse to a valid address with a port from 1 to 65535.
    return DeviceActions::isValidAddress(entry->rtpIP) && entry->rtpPort >= 1 && entry->rtpPort <= 65535;
}

int runSetRtp(const QStringList& arguments) {
    const QCommandLineOption entryOption(
        "entry", "entry N (1-10) becomes IP:PORT; N= empties it (repeatable)", "N=IP:PORT");
    // The entries to change; every other entry keeps what the device has.
    auto changes = std::make_shared<QMap<int, RtpSettings>>();
    const ArgumentCheck check = [changes](const Options& o, int) {
        // Cleared on each call, so the map holds only the entries of the current arguments.
        changes->clear();
        // Positional i becomes 0-based entry i, so the first IP:PORT is entry 1. An empty
        // positional empties its entry. Positionals are not checked as strictly as --entry.
        for (int i = 0; i < o.positional.size(); ++i) {
            changes->insert(
                i, o.positional[i].isEmpty() ? RtpSettings() : DeviceActions::parseRtpEntry(o.positional[i]));
        }
        // --entry values are inserted after the positionals, so an --entry for the same N replaces
        // that positional's entry.
        for (const QString& text : o.values("entry")) {
            int index = 0;
            RtpSettings entry;
            if (!readRtpEntry(text, &index, &entry)) {
                errLine() << "quorvactl set-rtp: --entry needs N=IP:PORT with N from 1 to 10: " << text;
                return kExitUsage;
            }
            changes->insert(index, entry);
        }
        // Refused when neither positionals nor --entry give any entry to change.
        if (changes->isEmpty()) {
            errLine() << "quorvactl set-rtp: give --entry N=IP:PORT (or IP:PORT... for the first entries)";
            return kExitUsage;
        }
        return 0;
    };
    return forEachDevice(
        "set-rtp", arguments, {entryOption}, 0, 10,
        "[IP:PORT...] [--entry N=IP:PORT...] (the other entries stay as they are)", check,
        [changes](DeviceClient& client, DeviceRecord* device, int, const Options&, QString* note) {
            QList<RtpSettings> entries;
            // The current entries are read first so that every entry not named keeps its value
            // when the list is written back.
            if (DeviceActions::readRtp(client, device, entries) != 0) {
                *note = "cannot read the entries to keep: " + client.lastError();
                return -1;
            }
            QStringList changed;
            // QMap iterates keys in ascending order. Changes at indexes 4 and 0 give the note
            // "entries 1,5".
            for (auto it = changes->cbegin(); it != changes->cend(); ++it) {
                entries[it.key()] = it.value();
                changed << QString::number(it.key() + 1);
            }
            *note = "entries " + changed.join(',');
            return DeviceActions::writeRtp(client, device, entries);
        });
}

// Accepts 1/on/true/yes and 0/off/false/no in any letter case. Any other text returns false and
// leaves value untouched.
bool readSwitch(const QString& text, bool* value) {
    const QString t = text.toLower();
    if (t == "1" || t == "on" || t == "true" || t == "yes") {
        *value = true;
        return true;
    }
    if (t == "0" || t == "off" || t == "false" || t == "no") {
        *value = false;
        return true;
    }
    return false;
}

int runVolume(const QStringList& arguments) {
    const ArgumentCheck check = [](const Options& o, int) {
        int value = 0;
        bool flag = false;
        // value is reused for both checks and then thrown away; only the ranges matter here. MIC
        // and OUT must be 0 to 100, and AUTOMUTE must be a word readSwitch accepts.
        if (!readInt(o.positional[0], 0, 100, &value) || !readInt(o.positional[1], 0, 100, &value) ||
            !readSwitch(o.positional[2], &flag)) {
            errLine() << "quorvactl volume: MIC and OUT are 0 to 100, AUTOMUTE is 0 or 1";
            return kExitUsage;
        }
        return 0;
    };
    return forEachDevice("volume", arguments, {}, 3, 3, "MIC OUT AUTOMUTE", check,
                         [](DeviceClient& client, DeviceRecord* device, int, const Options& o, QString*) {
                             bool autoMute = false;
                             // The check has already accepted this text, so readSwitch always sets
                             // autoMute here.
                             readSwitch(o.positional[2], &autoMute);
                             // toInt is enough because the check has proved both numbers lie from
                             // 0 to 100.
                             return DeviceActions::setVolume(client, device, o.positional[0].toInt(),
                                                             o.positional[1].toInt(), autoMute);
                         });
}

int runPlayTest(const QStringList& arguments) {
    return forEachDevice("play-test", arguments, {}, 0, 0, "", kNoCheck,
                         [](DeviceClient& client, DeviceRecord* device, int, const Options&, QString*) {
                             return client.playVolume(device);
                         });
}

int runSetAccount(const QStringList& arguments) {
    // Both must be non-empty; this is checked before any device is contacted.
    const ArgumentCheck check = [](const Options& o, int) {
        if (o.positional[0].isEmpty() || o.positional[1].isEmpty()) {
            errLine() << "quorvactl set-account: account and password must not be empty";
            return kExitUsage;
        }
        return 0;
    };
    return forEachDevice(
        "set-account", arguments, {kShowPasswords}, 2, 2, "ACCOUNT PASSWORD [--show-passwords]", check,
        [](DeviceClient& client, DeviceRecord* device, int, const Options& o, QString* note) {
            const int result = DeviceActions::setAccount(client, device, o.positional[0], o.positional[1]);
            // The note reports the account as the record holds it after setAccount. The password
            // digest is added only with --show-passwords.
            if (result == 0) {
                *note = "account " + device->account() +
                        (o.has("show-passwords") ? ", password digest " + device->password() : QString());
            }
            return result;
        });
}

int runReset(const QStringList& arguments) {
    return forEachDevice("reset", arguments, {}, 0, 0, "", kNoCheck,
                         [](DeviceClient& client, DeviceRecord* device, int, const Options&, QString*) {
                             return client.resetDefault(device);
                         });
}

int runReboot(const QStringList& arguments) {
    return forEachDevice("reboot", arguments, {}, 0, 0, "", kNoCheck,
                         [](DeviceClient& client, DeviceRecord* device, int, const Options&, QString*) {
                             return client.reboot(device);
                         });
}

}  // namespace

QUORVACTL_COMMAND("set-name", "NAME (--device MAC|IP... | --all-devices --yes) [--json]", "rename devices",
                  runSetName);
QUORVACTL_COMMAND("set-ip",
                  "dhcp | static IP GATEWAY NETMASK [DNS1 DNS2] [--consecutive] (--device MAC|IP... | "
                  "--all-devices) [--json]",
                  "set devices to DHCP or to static addresses", runSetIp);
QUORVACTL_COMMAND("get-sip", "[--show-passwords] (--device MAC|IP... | --all-devices)",
                  "print the two SIP accounts of devices as JSON", runGetSip);
QUORVACTL_COMMAND("set-sip", "FILE.json (--device MAC|IP... | --all-devices) [--json]",
                  "write the two SIP accounts (\"sip0\", \"sip1\") of a JSON file to devices", runSetSip);
QUORVACTL_COMMAND("get-rtp", "[--json] (--device MAC|IP... | --all-devices)",
                  "print the ten RTP multicast entries of devices", runGetRtp);
QUORVACTL_COMMAND("set-rtp",
                  "(--entry N=IP:PORT... | IP:PORT...) (--device MAC|IP... | --all-devices) [--json]",
                  "set RTP multicast entries of devices (the other entries stay)", runSetRtp);
QUORVACTL_COMMAND("volume", "MIC OUT AUTOMUTE (--device MAC|IP... | --all-devices) [--json]",
                  "set microphone and output volume (0-100) and auto-mute (0/1)", runVolume);
QUORVACTL_COMMAND("play-test", "(--device MAC|IP... | --all-devices) [--json]",
                  "make devices play their test sound", runPlayTest);
QUORVACTL_COMMAND("set-account",
                  "ACCOUNT PASSWORD [--show-passwords] (--device MAC|IP... | --all-devices) [--json]",
                  "set the login account and password of devices", runSetAccount);
// The usage text pairs --all-devices with --yes only for reset, reboot and set-name.
QUORVACTL_COMMAND("reset", "(--device MAC|IP... | --all-devices --yes) [--json]", "restore factory settings",
                  runReset);
QUORVACTL_COMMAND("reboot", "(--device MAC|IP... | --all-devices --yes) [--json]", "restart devices",
                  runReboot);
