// The device commands' shared part: options, parsing, the adapter and the device search, and the loop
// over the addressed devices. Devices are addressed by MAC (a search finds them first) and handled in
// MAC order; the exit status is 0 only when every addressed device succeeded.

#include "DeviceCommands.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <memory>

#include "core/RDConfigure.h"
#include "device/DeviceActions.h"
#include "device/DeviceClient.h"
#include "device/DeviceRecord.h"
#include "device/PacketCapture.h"

namespace DeviceCommands {

namespace {

// Library traces (every frame sent and received) only with --verbose.
bool g_verbose = false;
// Without --verbose, debug messages are dropped and every other message is printed.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (g_verbose || type >= QtWarningMsg) {
        QuorvactlOutput::printError(message);
    }
}

// Opens the named adapter (or the configured one, or the fallback); 0 or an exit status.
int openClient(DeviceClient& client, const Options& options) {
    const QString requested = options.value("adapter");
    // The unique_ptr owns the adapter list returned by listAdapters and frees it when openClient
    // returns.
    std::unique_ptr<AdapterList> list(client.listAdapters());
    const AdapterInfo* chosen =
        PacketCapture::selectAdapter(list.get(), requested.isEmpty() ? RDConfigure().network() : requested);
    if (!chosen) {
        errLine() << "quorvactl: no network adapter found";
        return kExitNoCapture;
    }
    // A name given with --adapter must match exactly; if the selection picked a different adapter,
    // the command fails rather than capture elsewhere.
    if (!requested.isEmpty() && chosen->pcapName != requested) {
        errLine() << "quorvactl: adapter \"" << requested << "\" not found (see quorvactl adapters)";
        return kExitNoCapture;
    }
    // optionNames lists the options found on the command line, so the client keeps its own reply
    // time unless --command-timeout was given; values from 1 to 600000 ms are accepted.
    if (options.parser.optionNames().contains(QStringLiteral("command-timeout"))) {
        int ms = 0;
        if (!readInt(options.value("command-timeout"), 1, 600000, &ms)) {
            errLine() << "quorvactl: --command-timeout needs milliseconds";
            return kExitUsage;
        }
        client.setCommandTimeout(ms);
    }
    client.openAdapter(chosen);
    // Capture must open within 3 s; failure usually means the process lacks permission for raw
    // frames.
    if (!client.waitCaptureOpen(3000)) {
        errLine() << "quorvactl: cannot capture on " << chosen->pcapName
                  << " (raw frames need root or: setcap cap_net_raw=ep quorvactl)";
        return kExitNoCapture;
    }
    return 0;
}

// The six bytes of a MAC text (any single separator), or empty.
QByteArray macBytes(const QString& text) {
    // A temporary record is created only to use its MAC parser and is handed back through release
    // afterwards.
    DeviceRecord* probe = new DeviceRecord;
    const bool ok = probe->parseMac(text);
    const QByteArray bytes =
        ok ? QByteArray(reinterpret_cast<const char*>(probe->macBytes), 6) : QByteArray();
    probe->release();
    return bytes;
}

int searchTimeout(const Options& options, int* exitCode) {
    // Without --timeout the client's default search time applies.
    if (!options.has("timeout")) {
        return DeviceClient::kSearchTimeoutMs;
    }
    int ms = 0;
    // 0 to 600000 ms are accepted; -1 tells the caller that exitCode has been set.
    if (!readInt(options.value("timeout"), 0, 600000, &ms)) {
        errLine() << "quorvactl: --timeout needs milliseconds";
        *exitCode = kExitUsage;
        return -1;
    }
    return ms;
}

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
        // An address is compared as exact IP text; a MAC is compared by its six bytes, so
        // separator and letter case do not matter.
        return mac.isEmpty() ? r->ip == text
                             : QByteArray(reinterpret_cast<const char*>(r->macBytes), 6) == mac;
    }
};

QJsonObject resultJson(const QString& mac, const QString& ip, bool ok, const QString& detail) {
    // The detail is stored as "note" on success and "error" on failure, for example ok false with
    // detail "timeout" gives {"mac", "ok": false, "error": "timeout"}.
    QJsonObject result{{"mac", mac}, {"ok", ok}};
    if (!ip.isEmpty()) {
        result.insert("ip", ip);
    }
    if (!detail.isEmpty()) {
        result.insert(ok ? "note" : "error", detail);
    }
    return result;
}

}  // namespace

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
    // --verbose and --help are added to every command but are not listed in the help text below.
    options.parser.addOptions(accepted);
    options.parser.addOption(kVerbose);
    const QCommandLineOption help({"help", "h"}, "this help");
    options.parser.addOption(help);
    // The first argument stands for the program name, so "quorvactl COMMAND" is put in front.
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
                // One-letter names get a single dash, so kDevice is shown as "--device, -d
                // MAC|IP".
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
    // The handler is installed only after a successful parse, so usage errors above are printed
    // before it takes effect.
    g_verbose = options.has("verbose");
    qInstallMessageHandler(messageHandler);
    return true;
}

// A JSON document on standard output (toJson's last line end is the line's).
void printJson(const QJsonDocument& document) {
    // chopped(1) removes the final line end of toJson's output, because printLine adds one.
    QuorvactlOutput::printLine(QString::fromUtf8(document.toJson(QJsonDocument::Indented)).chopped(1));
}

bool readInt(const QString& text, int minimum, int maximum, int* value) {
    bool ok = false;
    *value = text.toInt(&ok);
    // Non-numeric text and values outside minimum..maximum, both inclusive, give false; value is
    // written even then.
    return ok && *value >= minimum && *value <= maximum;
}

// Reads the search time, opens the adapter and searches into result; 0 or an exit status.
int searchDevices(DeviceClient& client, const Options& options, SearchResult& result) {
    int exitCode = 0;
    const int timeout = searchTimeout(options, &exitCode);
    // A negative timeout is the sentinel from searchTimeout, meaning exitCode already holds the
    // usage status.
    if (timeout < 0) {
        return exitCode;
    }
    if (const int status = openClient(client, options)) {
        return status;
    }
    client.search(result.all, timeout);
    return 0;
}

// Accepts any number of devices.
const ArgumentCheck kNoCheck = [](const Options&, int) { return 0; };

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
    // Exactly one of --device and --all-devices must be given: with neither, both sides are true;
    // with both, both sides are false.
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
        // A text is tried as an IP address first and only otherwise parsed as a MAC; text that is
        // neither stops the whole command before any search.
        const bool isAddress = DeviceActions::isValidAddress(text);
        const QByteArray bytes = isAddress ? QByteArray() : macBytes(text);
        if (!isAddress && bytes.isEmpty()) {
            errLine() << "quorvactl " << command << ": not a MAC or IP address: " << text;
            return kExitUsage;
        }
        wanted.append({text, bytes});
    }
    // Before the search the check gets the number of selectors, or -1 for --all-devices because
    // that count is not yet known; with --all-devices it runs again below with the number found.
    if (const int status = check(options, everyDevice ? -1 : static_cast<int>(wanted.size()))) {
        return status;
    }
    DeviceClient client;
    SearchResult result;
    if (const int status = searchDevices(client, options, result)) {
        return status;
    }
    QList<DeviceRecord*> targets;
    QStringList missing;  // "<device>: <why>"
    if (everyDevice) {
        // Without --all, every device mode keeps only the listed device types.
        targets = options.has("all") ? result.all : DeviceActions::listedDevices(result.all);
    } else {
        for (const DeviceSelector& selector : wanted) {
            // One record per device: a device that answered twice is still one device.
            QList<DeviceRecord*> matching;
            for (DeviceRecord* record : result.all) {
                // Answers are deduplicated by MAC ignoring case, so a device that answered twice
                // counts once.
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
    // Devices are handled in MAC order whatever the order of --device options; the position i
    // passed to action follows this order.
    std::stable_sort(targets.begin(), targets.end(), DeviceRecord::lessByMac);
    // An empty search with --all-devices is a failure; with selectors, each unmatched one is
    // reported from missing instead.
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
        const bool ok = action(client, device, i, options, &note) == 0;
        // The action's own note is used when it succeeded or when it supplied one; otherwise the
        // client's last error explains the failure.
        const QString detail = ok || !note.isEmpty() ? note : client.lastError();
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
    // Any failed device or unresolved selector makes the status kExitFailed.
    return failures == 0 ? 0 : kExitFailed;
}

}  // namespace DeviceCommands
