// quorvactl's adapter list and device search, over the same device client the window uses.

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <memory>

#include "DeviceCommands.h"
#include "QuorvactlCommand.h"
#include "core/RDConfigure.h"
#include "core/RDHelper.h"
#include "device/DeviceActions.h"
#include "device/DeviceClient.h"
#include "device/DeviceRecord.h"
#include "device/PacketCapture.h"

namespace {

using namespace DeviceCommands;

// Device attributes that are secrets: left out of what is printed unless asked for.
bool isSecret(const QString& key) {
    // Only the key "password", in any letter case, is treated as a secret.
    return key.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0;
}

// Every fixed field is always included. Only the extras are filtered, and extras whose key is a
// secret are dropped unless showPasswords is set.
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

// Works in two passes: the first finds each column's widest cell, header included, and the second
// pads every cell to that width.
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
            // Every column but the last is padded to its width plus two spaces. With a MAC column
            // 17 wide, each MAC cell takes 19 characters. The last cell is left unpadded.
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        }
        // trimmed() removes the trailing padding left when the last cells of a row are empty.
        outLine() << line.trimmed();
    }
    // The count line says "1 device" but "0 devices" or "3 devices".
    outLine() << records.size() << (records.size() == 1 ? " device" : " devices");
}

int runAdapters(const QStringList& arguments) {
    Options options;
    int exitCode = 0;
    if (!parse(options, "adapters", arguments, {kJson}, 0, 0, "[--json]", &exitCode)) {
        return exitCode;
    }
    // The list is owned by the unique_ptr. selectAdapter picks, from the configured network
    // setting, the adapter used when no --adapter is given.
    std::unique_ptr<AdapterList> list(PacketCapture::listAdapters());
    const AdapterInfo* chosen = PacketCapture::selectAdapter(list.get(), RDConfigure().network());
    QJsonArray array;
    for (int i = 0; i < list->size(); ++i) {
        const AdapterInfo* a = list->at(i);
        // Turns the adapter's IPv4, netmask and gateway into text through RDHelper::formatIpv4.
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
            // The default adapter is found by comparing pointers into the same list and is marked
            // with "* ".
            outLine() << (a == chosen ? "* " : "  ") << a->pcapName << "  " << a->description << "  "
                      << a->macText() << "  " << dotted(a->ipv4) << '/' << dotted(a->netmask) << "  gateway "
                      << dotted(a->gateway);
        }
    }
    // In JSON mode an empty list prints an empty array rather than the "no network adapter found"
    // line.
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
    DeviceClient client;
    SearchResult result;
    if (const int status = searchDevices(client, options, result)) {
        return status;
    }
    // Without --all only the devices DeviceActions::listedDevices keeps are shown; --all shows
    // every record the search found.
    const QList<DeviceRecord*> shown =
        options.has("all") ? result.all : DeviceActions::listedDevices(result.all);
    if (options.has("json")) {
        QJsonArray array;
        for (const DeviceRecord* record : shown) {
            // Password extras appear in the JSON only with --show-passwords.
            array.append(recordJson(record, options.has("show-passwords")));
        }
        printJson(QJsonDocument(array));
    } else {
        printTable(shown);
    }
    return 0;
}

}  // namespace

QUORVACTL_COMMAND("adapters", "[--json]", "list the network adapters the device search can use", runAdapters);
QUORVACTL_COMMAND("discover", "[--adapter NAME] [--timeout MS] [--all] [--json [--show-passwords]]",
                  "search the network for devices (JSON search and ONVIF probe)", runDiscover);
