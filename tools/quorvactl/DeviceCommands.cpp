// quorvactl's device commands: the adapter list, the device search and every device setting, over the
// same SDK the window uses. Devices are addressed by MAC (a search finds them first) and handled in MAC
// order; the exit status is 0 only when every addressed device succeeded.

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <functional>
#include <memory>

#include "ProvisionPlan.h"
#include "QuorvactlCommand.h"
#include "QuorvactlOutput.h"
#include "SipAccountFile.h"
#include "core/RDConfigure.h"
#include "core/RDHelper.h"
#include "device/DeviceRecord.h"
#include "device/OvaroAddressPlan.h"
#include "device/OvaroCgiCommands.h"
#include "device/OvaroDeviceActions.h"
#include "device/OvaroFirmwareUpgrade.h"
#include "device/OvaroSDK.h"
#include "device/PacketCapture.h"
#include "device/RDHttpUtils.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoCapture = 3;

// Every line is written whole: the SDK's threads log through messageHandler while the main thread prints.
using QuorvactlOutput::errLine;
using QuorvactlOutput::outLine;

// Library traces (every frame sent and received) only with --verbose.
bool g_verbose = false;
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (g_verbose || type >= QtWarningMsg) {
        QuorvactlOutput::printError(message);
    }
}

// ---- options ----

struct Options {
    QCommandLineParser parser;
    QStringList positional;

    bool has(const QString& name) const { return parser.isSet(name); }
    QString value(const QString& name) const { return parser.value(name); }
    QStringList values(const QString& name) const { return parser.values(name); }
};

const QCommandLineOption kAdapter({"adapter", "a"}, "network adapter (interface name)", "NAME");
const QCommandLineOption kTimeout({"timeout", "t"}, "search time in milliseconds (default 3000)", "MS");
const QCommandLineOption kAll("all", "keep every answer, not only the supported device types");
const QCommandLineOption kJson("json", "print JSON");
const QCommandLineOption kDevice({"device", "d"}, "a device's MAC or IP address (repeatable)", "MAC|IP");
const QCommandLineOption kAllDevices("all-devices", "every device the search finds");
const QCommandLineOption kConsecutive("consecutive", "give later devices consecutive addresses");
const QCommandLineOption kCommandTimeout("command-timeout", "reply time per command in ms (default 3000)",
                                         "MS");
const QCommandLineOption kAccount("account", "login account for the upgrade", "ACCOUNT");
const QCommandLineOption kPassword("password", "login password for the upgrade (its digest is sent)",
                                   "PASSWORD");
const QCommandLineOption kYes("yes", "confirm a change of every device found (--all-devices)");
const QCommandLineOption kShowPasswords("show-passwords", "print passwords and password digests too");
const QCommandLineOption kVerbose({"verbose", "v"}, "show every frame and request on standard error");

// Parses arguments; false (after printing why) on an error or when only help was asked for.
bool parse(Options& options, const QString& command, const QStringList& arguments,
           const QList<QCommandLineOption>& accepted, int minPositional, int maxPositional,
           const QString& usage, int* exitCode) {
    options.parser.addOptions(accepted);
    options.parser.addOption(kVerbose);
    const QCommandLineOption help({"help", "h"}, "this help");
    options.parser.addOption(help);
    if (!options.parser.parse(QStringList{"quorvactl " + command} + arguments)) {
        errLine() << "quorvactl " << command << ": " << options.parser.errorText() << "\nusage: quorvactl "
                  << command << ' ' << usage;
        *exitCode = kExitUsage;
        return false;
    }
    if (options.parser.isSet(help)) {
        outLine() << "usage: quorvactl " << command << ' ' << usage << "\n\noptions:";
        for (const QCommandLineOption& option : accepted) {
            QStringList names;
            for (const QString& name : option.names()) {
                names << (name.size() == 1 ? "-" : "--") + name;
            }
            outLine() << "  " << names.join(", ")
                      << (option.valueName().isEmpty() ? "" : " " + option.valueName()) << "\n      "
                      << option.description();
        }
        *exitCode = 0;
        return false;
    }
    options.positional = options.parser.positionalArguments();
    if (options.positional.size() < minPositional || options.positional.size() > maxPositional) {
        errLine() << "quorvactl " << command << ": wrong number of arguments\nusage: quorvactl " << command
                  << ' ' << usage;
        *exitCode = kExitUsage;
        return false;
    }
    g_verbose = options.has("verbose");
    qInstallMessageHandler(messageHandler);
    return true;
}

// A JSON document on standard output (toJson's last line end is the line's).
void printJson(const QJsonDocument& document) {
    QuorvactlOutput::printLine(QString::fromUtf8(document.toJson(QJsonDocument::Indented)).chopped(1));
}

bool readInt(const QString& text, int minimum, int maximum, int* value) {
    bool ok = false;
    *value = text.toInt(&ok);
    return ok && *value >= minimum && *value <= maximum;
}

// ---- adapter and search ----

// Opens the named adapter (or the configured one, or the fallback); 0 or an exit status.
int openSdk(OvaroSDK& sdk, const Options& options) {
    const QString requested = options.value("adapter");
    std::unique_ptr<AdapterList> list(sdk.listAdapters());
    const AdapterInfo* chosen =
        PacketCapture::selectAdapter(list.get(), requested.isEmpty() ? RDConfigure().network() : requested);
    if (!chosen) {
        errLine() << "quorvactl: no network adapter found";
        return kExitNoCapture;
    }
    if (!requested.isEmpty() && chosen->pcapName != requested) {
        errLine() << "quorvactl: adapter \"" << requested << "\" not found (see quorvactl adapters)";
        return kExitNoCapture;
    }
    if (options.parser.optionNames().contains(QStringLiteral("command-timeout"))) {
        int ms = 0;
        if (!readInt(options.value("command-timeout"), 1, 600000, &ms)) {
            errLine() << "quorvactl: --command-timeout needs milliseconds";
            return kExitUsage;
        }
        sdk.setCommandTimeout(ms);
    }
    sdk.openAdapter(chosen);
    if (!sdk.waitCaptureOpen(3000)) {
        errLine() << "quorvactl: cannot capture on " << chosen->pcapName
                  << " (raw frames need root or: setcap cap_net_raw=ep quorvactl)";
        return kExitNoCapture;
    }
    return 0;
}

// The six bytes of a MAC text (any single separator), or empty.
QByteArray macBytes(const QString& text) {
    DeviceRecord* probe = new DeviceRecord;
    const bool ok = probe->parseMac(text);
    const QByteArray bytes =
        ok ? QByteArray(reinterpret_cast<const char*>(probe->macBytes), 6) : QByteArray();
    probe->release();
    return bytes;
}

// Releases the search results when the command ends.
struct SearchResult {
    QList<DeviceRecord*> all;
    ~SearchResult() {
        for (DeviceRecord* record : all) {
            record->release();
        }
    }
};

int searchTimeout(const Options& options, int* exitCode) {
    if (!options.has("timeout")) {
        return OvaroSDK::kSearchTimeoutMs;
    }
    int ms = 0;
    if (!readInt(options.value("timeout"), 0, 600000, &ms)) {
        errLine() << "quorvactl: --timeout needs milliseconds";
        *exitCode = kExitUsage;
        return -1;
    }
    return ms;
}

// Reads the search time, opens the adapter and searches into result; 0 or an exit status.
int searchDevices(OvaroSDK& sdk, const Options& options, SearchResult& result) {
    int exitCode = 0;
    const int timeout = searchTimeout(options, &exitCode);
    if (timeout < 0) {
        return exitCode;
    }
    if (const int status = openSdk(sdk, options)) {
        return status;
    }
    sdk.search(result.all, timeout);
    return 0;
}

// Device attributes that are secrets: left out of what is printed unless asked for.
bool isSecret(const QString& key) {
    return key.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0;
}

QJsonObject recordJson(const DeviceRecord* r, bool showPasswords) {
    QJsonObject extras;
    for (auto it = r->extras.cbegin(); it != r->extras.cend(); ++it) {
        if (showPasswords || !isSecret(it.key())) {
            extras.insert(it.key(), it.value());
        }
    }
    return QJsonObject{{"mac", r->mac},
                       {"name", r->name},
                       {"type", r->type},
                       {"ipMode", r->ipMode},
                       {"version", r->version},
                       {"ip", r->ip},
                       {"gateway", r->gateway},
                       {"netmask", r->netmask},
                       {"dns1", r->dns1},
                       {"dns2", r->dns2},
                       {"sn", r->sn},
                       {"uid", r->uid},
                       {"transport", r->usesHttp() ? "http" : "frames"},
                       {"extras", extras}};
}

void printTable(const QList<DeviceRecord*>& records) {
    const QStringList header{"MAC", "IP", "NAME", "TYPE", "VERSION", "IP MODE", "SIP", "RTP", "VIA"};
    QList<QStringList> rows{header};
    for (const DeviceRecord* r : records) {
        rows.append({r->mac, r->ip, r->name, r->type, r->version, r->ipMode, r->extra("sipInfo"),
                     r->extra("rtpInfo"), r->usesHttp() ? "http" : "frames"});
    }
    QList<int> widths(header.size(), 0);
    for (const QStringList& row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], static_cast<int>(row[i].size()));
        }
    }
    for (const QStringList& row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i) {
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        }
        outLine() << line.trimmed();
    }
    outLine() << records.size() << (records.size() == 1 ? " device" : " devices");
}

// ---- commands ----

int runAdapters(const QStringList& arguments) {
    Options options;
    int exitCode = 0;
    if (!parse(options, "adapters", arguments, {kJson}, 0, 0, "[--json]", &exitCode)) {
        return exitCode;
    }
    std::unique_ptr<AdapterList> list(PacketCapture::listAdapters());
    const AdapterInfo* chosen = PacketCapture::selectAdapter(list.get(), RDConfigure().network());
    QJsonArray array;
    for (int i = 0; i < list->size(); ++i) {
        const AdapterInfo* a = list->at(i);
        const auto dotted = [](const uint8_t* b) { return RDHelper::formatIpv4(b); };
        if (options.has("json")) {
            array.append(QJsonObject{{"name", a->pcapName},
                                     {"description", a->description},
                                     {"mac", a->macText()},
                                     {"ipv4", dotted(a->ipv4)},
                                     {"netmask", dotted(a->netmask)},
                                     {"gateway", dotted(a->gateway)},
                                     {"default", a == chosen}});
        } else {
            outLine() << (a == chosen ? "* " : "  ") << a->pcapName << "  " << a->description << "  "
                      << a->macText() << "  " << dotted(a->ipv4) << '/' << dotted(a->netmask) << "  gateway "
                      << dotted(a->gateway);
        }
    }
    if (options.has("json")) {
        printJson(QJsonDocument(array));
    } else if (list->isEmpty()) {
        outLine() << "no network adapter found";
    } else {
        outLine() << "(* = used when no --adapter is given)";
    }
    return 0;
}

int runDiscover(const QStringList& arguments) {
    Options options;
    int exitCode = 0;
    if (!parse(options, "discover", arguments, {kAdapter, kTimeout, kAll, kJson, kShowPasswords}, 0, 0,
               "[--adapter NAME] [--timeout MS] [--all] [--json [--show-passwords]]", &exitCode)) {
        return exitCode;
    }
    OvaroSDK sdk;
    SearchResult result;
    if (const int status = searchDevices(sdk, options, result)) {
        return status;
    }
    const QList<DeviceRecord*> shown =
        options.has("all") ? result.all : OvaroDeviceActions::listedDevices(result.all);
    if (options.has("json")) {
        QJsonArray array;
        for (const DeviceRecord* record : shown) {
            array.append(recordJson(record, options.has("show-passwords")));
        }
        printJson(QJsonDocument(array));
    } else {
        printTable(shown);
    }
    return 0;
}

// One device action: 0 on success; on failure note (or else the SDK's lastError()) is the reason.
using DeviceAction = std::function<int(OvaroSDK&, DeviceRecord*, int index, const Options&, QString* note)>;
// Checks the arguments before any device is contacted, once the number of devices is known (-1 while it
// is not); 0 or an exit status.
using ArgumentCheck = std::function<int(const Options&, int deviceCount)>;

const ArgumentCheck kNoCheck = [](const Options&, int) { return 0; };

// Commands that change every device at once only with --yes: a typing slip must not rename, reboot or
// reset a whole site.
bool needsConfirmation(const QString& command) {
    return command == QLatin1String("reset") || command == QLatin1String("reboot") ||
           command == QLatin1String("set-name");
}

// Commands that print their own JSON document (the others print the per-device results with --json).
bool printsOwnJson(const QString& command) {
    return command == QLatin1String("get-sip") || command == QLatin1String("get-rtp");
}

// One --device value: a MAC (its six bytes) or an IPv4 address.
struct DeviceSelector {
    QString text;
    QByteArray mac;  // empty when the text is an address
    bool matches(const DeviceRecord* r) const {
        return mac.isEmpty() ? r->ip == text
                             : QByteArray(reinterpret_cast<const char*>(r->macBytes), 6) == mac;
    }
};

QJsonObject resultJson(const QString& mac, const QString& ip, bool ok, const QString& detail) {
    QJsonObject result{{"mac", mac}, {"ok", ok}};
    if (!ip.isEmpty()) {
        result.insert("ip", ip);
    }
    if (!detail.isEmpty()) {
        result.insert(ok ? "note" : "error", detail);
    }
    return result;
}

// Finds the addressed devices, runs action on each in MAC order and reports. Returns the exit status.
int forEachDevice(const QString& command, const QStringList& arguments,
                  const QList<QCommandLineOption>& extra, int minPositional, int maxPositional,
                  const QString& usage, const ArgumentCheck& check, const DeviceAction& action) {
    Options options;
    int exitCode = 0;
    const bool confirm = needsConfirmation(command);
    const QString fullUsage = usage + " (--device MAC|IP ... | --all-devices" + (confirm ? " --yes" : "") +
                              ") [--adapter NAME] [--timeout MS] [--json]";
    QList<QCommandLineOption> accepted{kDevice, kAllDevices, kAll, kAdapter, kTimeout, kCommandTimeout};
    if (confirm) {
        accepted << kYes;
    }
    if (!printsOwnJson(command)) {
        accepted << kJson;
    }
    if (!parse(options, command, arguments, accepted + extra, minPositional, maxPositional, fullUsage,
               &exitCode)) {
        return exitCode;
    }
    const QStringList given = options.values("device");
    if (given.isEmpty() == !options.has("all-devices")) {
        errLine() << "quorvactl " << command << ": give --device MAC|IP (one or more) or --all-devices";
        return kExitUsage;
    }
    const bool everyDevice = options.has("all-devices");
    if (everyDevice && confirm && !options.has("yes")) {
        errLine() << "quorvactl " << command
                  << ": --all-devices changes every device found; add --yes to confirm";
        return kExitUsage;
    }
    QList<DeviceSelector> wanted;
    for (const QString& text : given) {
        const bool isAddress = OvaroDeviceActions::isValidAddress(text);
        const QByteArray bytes = isAddress ? QByteArray() : macBytes(text);
        if (!isAddress && bytes.isEmpty()) {
            errLine() << "quorvactl " << command << ": not a MAC or IP address: " << text;
            return kExitUsage;
        }
        wanted.append({text, bytes});
    }
    if (const int status = check(options, everyDevice ? -1 : static_cast<int>(wanted.size()))) {
        return status;
    }
    OvaroSDK sdk;
    SearchResult result;
    if (const int status = searchDevices(sdk, options, result)) {
        return status;
    }
    QList<DeviceRecord*> targets;
    QStringList missing;  // "<device>: <why>"
    if (everyDevice) {
        targets = options.has("all") ? result.all : OvaroDeviceActions::listedDevices(result.all);
    } else {
        for (const DeviceSelector& selector : wanted) {
            // One record per device: a device that answered twice is still one device.
            QList<DeviceRecord*> matching;
            for (DeviceRecord* record : result.all) {
                const bool seen =
                    std::any_of(matching.cbegin(), matching.cend(), [record](const DeviceRecord* m) {
                        return m->mac.compare(record->mac, Qt::CaseInsensitive) == 0;
                    });
                if (selector.matches(record) && !seen) {
                    matching << record;
                }
            }
            if (matching.isEmpty()) {
                missing << selector.text + ": not found";
            } else if (matching.size() > 1) {
                missing << QStringLiteral("%1: %2 devices have this address; name them by MAC")
                               .arg(selector.text)
                               .arg(matching.size());
            } else if (!targets.contains(matching.first())) {
                targets.append(matching.first());
            }
        }
    }
    std::stable_sort(targets.begin(), targets.end(), DeviceRecord::lessByMac);
    if (everyDevice && targets.isEmpty()) {
        errLine() << "quorvactl " << command << ": no device found";
        return kExitFailed;
    }
    if (everyDevice) {
        if (const int status = check(options, static_cast<int>(targets.size()))) {
            return status;
        }
    }
    const bool json =
        !printsOwnJson(command) && options.parser.optionNames().contains(QStringLiteral("json"));
    QJsonArray results;
    int failures = 0;
    for (int i = 0; i < targets.size(); ++i) {
        DeviceRecord* device = targets[i];
        QString note;
        const bool ok = action(sdk, device, i, options, &note) == 0;
        const QString detail = ok || !note.isEmpty() ? note : sdk.lastError();
        results.append(resultJson(device->mac, device->ip, ok, detail));
        if (ok) {
            if (!json && !printsOwnJson(command)) {
                outLine() << "ok: " << device->mac << " (" << device->ip << ")"
                          << (note.isEmpty() ? "" : " " + note);
            }
        } else {
            ++failures;
            errLine() << "failed: " << device->mac << " (" << device->ip << "): " << detail;
        }
    }
    for (const QString& entry : missing) {
        ++failures;
        errLine() << "failed: " << entry;
        const int colon = static_cast<int>(entry.indexOf(QLatin1String(": ")));
        results.append(
            QJsonObject{{"device", entry.left(colon)}, {"ok", false}, {"error", entry.mid(colon + 2)}});
    }
    if (json) {
        printJson(
            QJsonDocument(QJsonObject{{"command", command}, {"failed", failures}, {"results", results}}));
    }
    return failures == 0 ? 0 : kExitFailed;
}

int runSetName(const QStringList& arguments) {
    return forEachDevice("set-name", arguments, {}, 1, 1, "NAME", kNoCheck,
                         [](OvaroSDK& sdk, DeviceRecord* device, int, const Options& o, QString*) {
                             return OvaroDeviceActions::setName(sdk, device, o.positional[0]);
                         });
}

int runSetIp(const QStringList& arguments) {
    // The addresses of every device, planned (and refused) before the first device is changed.
    auto planned = std::make_shared<QStringList>();
    const ArgumentCheck check = [planned](const Options& o, int count) {
        const QString mode = o.positional.value(0);
        if (mode == QLatin1String("dhcp")) {
            if (o.positional.size() != 1) {
                errLine() << "quorvactl set-ip: dhcp takes no addresses";
                return kExitUsage;
            }
            return 0;
        }
        if (mode != QLatin1String("static") || (o.positional.size() != 4 && o.positional.size() != 6)) {
            errLine() << "quorvactl set-ip: use \"dhcp\" or \"static IP GATEWAY NETMASK [DNS1 DNS2]\"";
            return kExitUsage;
        }
        const QStringList labels{"", "IP", "gateway", "netmask", "DNS 1", "DNS 2"};
        for (int i = 1; i < o.positional.size(); ++i) {
            if (!OvaroDeviceActions::isValidAddress(o.positional[i])) {
                errLine() << "quorvactl set-ip: " << labels[i] << " is not an address: " << o.positional[i];
                return kExitUsage;
            }
        }
        if ((count > 1 || count < 0) && !o.has("consecutive")) {
            errLine() << "quorvactl set-ip: several devices would get the same address; add --consecutive";
            return kExitUsage;
        }
        const OvaroAddressPlan::Result plan = OvaroAddressPlan::consecutive(
            o.positional[1], o.positional[3], o.positional[2], std::max(count, 1));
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
        [planned](OvaroSDK& sdk, DeviceRecord* device, int index, const Options& o, QString* note) {
            if (o.positional[0] == QLatin1String("dhcp")) {
                return OvaroDeviceActions::setDhcp(sdk, device);
            }
            const QString ip = planned->value(index);
            const int result =
                OvaroDeviceActions::setStaticIp(sdk, device, ip, o.positional[2], o.positional[3],
                                                o.positional.value(4), o.positional.value(5));
            if (result == 0) {
                *note = "now " + ip;
            }
            return result;
        });
}

int runGetSip(const QStringList& arguments) {
    auto devices = std::make_shared<QJsonArray>();
    const int status =
        forEachDevice("get-sip", arguments, {kShowPasswords}, 0, 0, "[--show-passwords]", kNoCheck,
                      [devices](OvaroSDK& sdk, DeviceRecord* device, int, const Options& o, QString*) {
                          SipSettings sip0, sip1;
                          const int result = OvaroDeviceActions::readSip(sdk, device, sip0, sip1);
                          if (result == 0) {
                              devices->append(QJsonObject{
                                  {"mac", device->mac},
                                  {"ip", device->ip},
                                  {"sip0", SipAccountFileText::toJson(sip0, o.has("show-passwords"))},
                                  {"sip1", SipAccountFileText::toJson(sip1, o.has("show-passwords"))}});
                          }
                          return result;
                      });
    printJson(QJsonDocument(*devices));
    return status;
}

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
        check, [accounts](OvaroSDK& sdk, DeviceRecord* device, int, const Options&, QString* note) {
            SipAccountFile wanted = *accounts;
            if (!wanted.hasPassword0 || !wanted.hasPassword1) {
                SipSettings current0, current1;
                if (sdk.getSipSettings(device, current0, current1) != 0) {
                    *note = "cannot read the passwords to keep: " + sdk.lastError();
                    return -1;
                }
                wanted.sip0.password = wanted.hasPassword0 ? wanted.sip0.password : current0.password;
                wanted.sip1.password = wanted.hasPassword1 ? wanted.sip1.password : current1.password;
            }
            return OvaroDeviceActions::writeSip(sdk, device, wanted.sip0, wanted.sip1);
        });
}

int runGetRtp(const QStringList& arguments) {
    auto devices = std::make_shared<QJsonArray>();
    auto json = std::make_shared<bool>(false);
    const int status = forEachDevice(
        "get-rtp", arguments, {kJson}, 0, 0, "[--json]",
        [json](const Options& o, int) {
            *json = o.has("json");
            return 0;
        },
        [devices, json](OvaroSDK& sdk, DeviceRecord* device, int, const Options&, QString*) {
            QList<RtpSettings> entries;
            const int result = OvaroDeviceActions::readRtp(sdk, device, entries);
            if (result != 0) {
                return result;
            }
            QJsonArray list;
            for (const RtpSettings& e : entries) {
                list.append(QJsonObject{{"enable", e.enable}, {"rtpIP", e.rtpIP}, {"rtpPort", e.rtpPort}});
            }
            devices->append(QJsonObject{{"mac", device->mac}, {"ip", device->ip}, {"rtp", list}});
            if (!*json) {
                outLine() << device->mac << " (" << device->ip << ")";
                for (int i = 0; i < entries.size(); ++i) {
                    const RtpSettings& e = entries[i];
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
    --*index;
    const QString value = text.mid(equals + 1);
    if (value.isEmpty()) {
        *entry = RtpSettings();
        return true;
    }
    *entry = OvaroDeviceActions::parseRtpEntry(value);
    return OvaroDeviceActions::isValidAddress(entry->rtpIP) && entry->rtpPort >= 1 && entry->rtpPort <= 65535;
}

int runSetRtp(const QStringList& arguments) {
    const QCommandLineOption entryOption(
        "entry", "entry N (1-10) becomes IP:PORT; N= empties it (repeatable)", "N=IP:PORT");
    // The entries to change; every other entry keeps what the device has.
    auto changes = std::make_shared<QMap<int, RtpSettings>>();
    const ArgumentCheck check = [changes](const Options& o, int) {
        changes->clear();
        for (int i = 0; i < o.positional.size(); ++i) {
            changes->insert(i, o.positional[i].isEmpty()
                                   ? RtpSettings()
                                   : OvaroDeviceActions::parseRtpEntry(o.positional[i]));
        }
        for (const QString& text : o.values("entry")) {
            int index = 0;
            RtpSettings entry;
            if (!readRtpEntry(text, &index, &entry)) {
                errLine() << "quorvactl set-rtp: --entry needs N=IP:PORT with N from 1 to 10: " << text;
                return kExitUsage;
            }
            changes->insert(index, entry);
        }
        if (changes->isEmpty()) {
            errLine() << "quorvactl set-rtp: give --entry N=IP:PORT (or IP:PORT... for the first entries)";
            return kExitUsage;
        }
        return 0;
    };
    return forEachDevice("set-rtp", arguments, {entryOption}, 0, 10,
                         "[IP:PORT...] [--entry N=IP:PORT...] (the other entries stay as they are)", check,
                         [changes](OvaroSDK& sdk, DeviceRecord* device, int, const Options&, QString* note) {
                             QList<RtpSettings> entries;
                             if (OvaroDeviceActions::readRtp(sdk, device, entries) != 0) {
                                 *note = "cannot read the entries to keep: " + sdk.lastError();
                                 return -1;
                             }
                             QStringList changed;
                             for (auto it = changes->cbegin(); it != changes->cend(); ++it) {
                                 entries[it.key()] = it.value();
                                 changed << QString::number(it.key() + 1);
                             }
                             *note = "entries " + changed.join(',');
                             return OvaroDeviceActions::writeRtp(sdk, device, entries);
                         });
}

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
        if (!readInt(o.positional[0], 0, 100, &value) || !readInt(o.positional[1], 0, 100, &value) ||
            !readSwitch(o.positional[2], &flag)) {
            errLine() << "quorvactl volume: MIC and OUT are 0 to 100, AUTOMUTE is 0 or 1";
            return kExitUsage;
        }
        return 0;
    };
    return forEachDevice("volume", arguments, {}, 3, 3, "MIC OUT AUTOMUTE", check,
                         [](OvaroSDK& sdk, DeviceRecord* device, int, const Options& o, QString*) {
                             bool autoMute = false;
                             readSwitch(o.positional[2], &autoMute);
                             return OvaroDeviceActions::setVolume(sdk, device, o.positional[0].toInt(),
                                                                  o.positional[1].toInt(), autoMute);
                         });
}

int runPlayTest(const QStringList& arguments) {
    return forEachDevice("play-test", arguments, {}, 0, 0, "", kNoCheck,
                         [](OvaroSDK& sdk, DeviceRecord* device, int, const Options&, QString*) {
                             return sdk.playVolume(device);
                         });
}

int runSetAccount(const QStringList& arguments) {
    const ArgumentCheck check = [](const Options& o, int) {
        if (o.positional[0].isEmpty() || o.positional[1].isEmpty()) {
            errLine() << "quorvactl set-account: account and password must not be empty";
            return kExitUsage;
        }
        return 0;
    };
    return forEachDevice(
        "set-account", arguments, {kShowPasswords}, 2, 2, "ACCOUNT PASSWORD [--show-passwords]", check,
        [](OvaroSDK& sdk, DeviceRecord* device, int, const Options& o, QString* note) {
            const int result = OvaroDeviceActions::setAccount(sdk, device, o.positional[0], o.positional[1]);
            if (result == 0) {
                *note = "account " + device->account() +
                        (o.has("show-passwords") ? ", password digest " + device->password() : QString());
            }
            return result;
        });
}

int runReset(const QStringList& arguments) {
    return forEachDevice("reset", arguments, {}, 0, 0, "", kNoCheck,
                         [](OvaroSDK& sdk, DeviceRecord* device, int, const Options&, QString*) {
                             return sdk.resetDefault(device);
                         });
}

int runReboot(const QStringList& arguments) {
    return forEachDevice("reboot", arguments, {}, 0, 0, "", kNoCheck,
                         [](OvaroSDK& sdk, DeviceRecord* device, int, const Options&, QString*) {
                             return sdk.reboot(device);
                         });
}

int runUpgrade(const QStringList& arguments) {
    const ArgumentCheck check = [](const Options& o, int) {
        if (!QFileInfo(o.positional[0]).isFile() || !QFileInfo(o.positional[0]).isReadable()) {
            errLine() << "quorvactl upgrade: cannot read " << o.positional[0];
            return kExitUsage;
        }
        return 0;
    };
    return forEachDevice(
        "upgrade", arguments, {kAccount, kPassword}, 1, 1, "FILE [--account ACCOUNT --password PASSWORD]",
        check, [](OvaroSDK&, DeviceRecord* device, int, const Options& o, QString* note) {
            // The credentials are the record's unless given.
            RDHttpUtils http;
            const QString account = o.has("account") ? o.value("account") : device->account();
            const QString password = o.has("password")
                                         ? OvaroDeviceActions::passwordDigest(o.value("password"))
                                         : device->password();
            const OvaroFirmwareResult result =
                OvaroFirmwareUpgrade::upgrade(http, *device, o.positional[0], account, password);
            *note = result.isDone()
                        ? "uploaded " + QFileInfo(o.positional[0]).fileName()
                        : OvaroFirmwareUpgrade::outcomeText(result.outcome) + ": " + result.detail;
            return result.isDone() ? 0 : -1;
        });
}

// ---- provision ----

// Applies one row to its device: name, volumes, RTP entries, and the address last (the device moves).
// changes receives what changed (or would change); 0, or -1 with the failing step in error.
int provisionDevice(OvaroSDK& sdk, DeviceRecord* device, const ProvisionRow& row, bool dryRun,
                    QStringList* changes, QString* error) {
    const auto failed = [&](const QString& step) {
        *error = step + ": " + sdk.lastError();
        return -1;
    };
    QList<RtpSettings> current;
    if (!row.rtp.isEmpty() && OvaroDeviceActions::readRtp(sdk, device, current) != 0) {
        return failed(QStringLiteral("reading the RTP entries"));
    }
    *changes = ProvisionPlan::changes(row, *device, current);
    if (dryRun) {
        return 0;
    }
    if (row.setsName && row.name != device->name && OvaroDeviceActions::setName(sdk, device, row.name) != 0) {
        return failed(QStringLiteral("name"));
    }
    if (row.changesVolume()) {
        const bool knowsBoth = device->extras.contains("micVolume") && device->extras.contains("outVolume");
        if ((row.micVolume < 0 || row.outVolume < 0) && !knowsBoth) {
            *error = QStringLiteral("volume: the device did not report its volumes; give both mic and out");
            return -1;
        }
        const int mic = row.micVolume >= 0 ? row.micVolume : device->extraInt("micVolume");
        const int out = row.outVolume >= 0 ? row.outVolume : device->extraInt("outVolume");
        if (OvaroDeviceActions::setVolume(sdk, device, mic, out, device->autoMute() != 0) != 0) {
            return failed(QStringLiteral("volume"));
        }
    }
    const QList<RtpSettings> merged = ProvisionPlan::mergedRtp(row, current);
    if (!row.rtp.isEmpty() && merged != current && OvaroDeviceActions::writeRtp(sdk, device, merged) != 0) {
        return failed(QStringLiteral("RTP entries"));
    }
    const bool addressChanges = std::any_of(changes->cbegin(), changes->cend(), [](const QString& c) {
        return c.startsWith(QLatin1String("address "));
    });
    if (addressChanges) {
        const int result = row.mode == QLatin1String("dhcp")
                               ? OvaroDeviceActions::setDhcp(sdk, device)
                               : OvaroDeviceActions::setStaticIp(sdk, device, row.ip, row.gateway,
                                                                 row.netmask, row.dns1, row.dns2);
        if (result != 0) {
            return failed(QStringLiteral("address"));
        }
    }
    return 0;
}

int runProvision(const QStringList& arguments) {
    const QCommandLineOption dryRunOption("dry-run", "search and show what would change; change nothing");
    Options options;
    int exitCode = 0;
    if (!parse(options, "provision", arguments, {dryRunOption, kJson, kAdapter, kTimeout, kCommandTimeout}, 1,
               1, "FILE.csv [--dry-run] [--json] [--adapter NAME] [--timeout MS]", &exitCode)) {
        return exitCode;
    }
    QFile file(options.positional[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        errLine() << "quorvactl provision: cannot read " << options.positional[0];
        return kExitUsage;
    }
    QList<ProvisionRow> rows;
    QStringList problems;
    if (!ProvisionPlan::parse(file.readAll(), &rows, &problems)) {
        for (const QString& problem : problems) {
            errLine() << "quorvactl provision: " << options.positional[0] << ": " << problem;
        }
        errLine() << "no device was changed";
        return kExitUsage;
    }
    OvaroSDK sdk;
    SearchResult found;
    if (const int status = searchDevices(sdk, options, found)) {
        return status;
    }
    const bool dryRun = options.has("dry-run");
    const bool json = options.has("json");
    QJsonArray report;
    int failures = 0;
    for (const ProvisionRow& row : rows) {
        const auto match = std::find_if(found.all.cbegin(), found.all.cend(), [&row](const DeviceRecord* r) {
            return r->mac.compare(row.mac, Qt::CaseInsensitive) == 0;
        });
        QJsonObject entry{{"mac", row.mac}, {"line", row.line}};
        QStringList changes;
        QString error;
        QString outcome;
        if (match == found.all.cend()) {
            error = QStringLiteral("not found");
            outcome = QStringLiteral("failed");
        } else {
            entry.insert("ip", (*match)->ip);
            const bool ok = provisionDevice(sdk, *match, row, dryRun, &changes, &error) == 0;
            outcome = !ok                 ? QStringLiteral("failed")
                      : changes.isEmpty() ? QStringLiteral("unchanged")
                      : dryRun            ? QStringLiteral("would change")
                                          : QStringLiteral("changed");
        }
        failures += outcome == QLatin1String("failed") ? 1 : 0;
        entry.insert("result", outcome);
        entry.insert("changes", QJsonArray::fromStringList(changes));
        if (!error.isEmpty()) {
            entry.insert("error", error);
        }
        report.append(entry);
        if (!json) {
            QuorvactlOutput::Line line = outcome == QLatin1String("failed") ? errLine() : outLine();
            line << outcome << ": " << row.mac << (error.isEmpty() ? QString() : ": " + error);
            for (const QString& change : changes) {
                line << "\n  " << change;
            }
        }
    }
    if (json) {
        printJson(QJsonDocument(QJsonObject{{"dryRun", dryRun}, {"failed", failures}, {"devices", report}}));
    }
    return failures == 0 ? 0 : kExitFailed;
}

}  // namespace

QUORVACTL_COMMAND("adapters", "[--json]", "list the network adapters the device search can use", runAdapters);
QUORVACTL_COMMAND("discover", "[--adapter NAME] [--timeout MS] [--all] [--json [--show-passwords]]",
                  "search the network for devices (JSON search and ONVIF probe)", runDiscover);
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
QUORVACTL_COMMAND("reset", "(--device MAC|IP... | --all-devices --yes) [--json]", "restore factory settings",
                  runReset);
QUORVACTL_COMMAND("reboot", "(--device MAC|IP... | --all-devices --yes) [--json]", "restart devices",
                  runReboot);
QUORVACTL_COMMAND("provision", "FILE.csv [--dry-run] [--json]",
                  "configure a site from a CSV file: one search, then every row's device, with a result each",
                  runProvision);
QUORVACTL_COMMAND("upgrade", "FILE [--account A --password P] (--device MAC|IP... | --all-devices) [--json]",
                  "log in to devices over HTTP and upload a firmware file", runUpgrade);
