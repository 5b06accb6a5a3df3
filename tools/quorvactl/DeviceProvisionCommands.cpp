// quorvactl's firmware upgrade over HTTP and the provisioning of a whole site from a CSV file.

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

#include "DeviceCommands.h"
#include "ProvisionPlan.h"
#include "QuorvactlCommand.h"
#include "device/DeviceActions.h"
#include "device/DeviceClient.h"
#include "device/DeviceRecord.h"
#include "device/FirmwareUpgrade.h"
#include "device/FirmwareUploadClient.h"

namespace {

using namespace DeviceCommands;

// Exactly one positional FILE is allowed. The check runs before any device is contacted, so an
// unusable file stops the command with kExitUsage and no device is logged in to.
int runUpgrade(const QStringList& arguments) {
    // The device count is ignored here. FILE must name an existing regular file that can be read;
    // a directory or an unreadable path is refused.
    const ArgumentCheck check = [](const Options& o, int) {
        if (!QFileInfo(o.positional[0]).isFile() || !QFileInfo(o.positional[0]).isReadable()) {
            errLine() << "quorvactl upgrade: cannot read " << o.positional[0];
            return kExitUsage;
        }
        return 0;
    };
    return forEachDevice(
        "upgrade", arguments, {kAccount, kPassword}, 1, 1, "FILE [--account ACCOUNT --password PASSWORD]",
        check, [](DeviceClient&, DeviceRecord* device, int, const Options& o, QString* note) {
            // The credentials are the record's unless given.
            FirmwareUploadClient http;
            // A given --account replaces the record's account for every device; without it each
            // device uses its own record's account.
            const QString account = o.has("account") ? o.value("account") : device->account();
            // A typed --password is first turned into a digest by passwordDigest. The record's
            // password is passed on as it is.
            const QString password =
                o.has("password") ? DeviceActions::passwordDigest(o.value("password")) : device->password();
            // On success the note names only the uploaded file. On failure it is the outcome text
            // plus the detail, for example "<outcome>: <detail>".
            const FirmwareResult result =
                FirmwareUpgrade::upgrade(http, *device, o.positional[0], account, password);
            *note = result.isDone() ? "uploaded " + QFileInfo(o.positional[0]).fileName()
                                    : FirmwareUpgrade::outcomeText(result.outcome) + ": " + result.detail;
            // Returns -1 rather than an error code from the client, so forEachDevice reports the
            // note as the reason instead of lastError().
            return result.isDone() ? 0 : -1;
        });
}

// ---- provision ----

// Applies one row to its device: name, volumes, RTP entries, and the address last (the device moves).
// changes receives what changed (or would change); 0, or -1 with the failing step in error.
int provisionDevice(DeviceClient& client, DeviceRecord* device, const ProvisionRow& row, bool dryRun,
                    QStringList* changes, QString* error) {
    // Builds "step: lastError" and returns -1, so each failing step is reported with the client's
    // own reason in a single return expression.
    const auto failed = [&](const QString& step) {
        *error = step + ": " + client.lastError();
        return -1;
    };
    QList<RtpSettings> current;
    // The device's RTP entries are read only when the row sets any. Otherwise current stays empty,
    // and both the change list and the merge work against that empty list.
    if (!row.rtp.isEmpty() && DeviceActions::readRtp(client, device, current) != 0) {
        return failed(QStringLiteral("reading the RTP entries"));
    }
    *changes = ProvisionPlan::changes(row, *device, current);
    // A dry run stops once the changes are computed. Nothing is written, yet the report still
    // lists what would change.
    if (dryRun) {
        return 0;
    }
    // The name is written only when the row sets one and it differs from the record's name, so an
    // equal name costs no request.
    if (row.setsName && row.name != device->name && DeviceActions::setName(client, device, row.name) != 0) {
        return failed(QStringLiteral("name"));
    }
    // setVolume always takes both volumes. A row that gives only one must take the other from the
    // volumes the device reported in its extras.
    if (row.changesVolume()) {
        const bool knowsBoth = device->extras.contains("micVolume") && device->extras.contains("outVolume");
        // A negative row value means it was not given. For example, mic 40 with out -1 works only
        // if the device reported both volumes; otherwise the row fails here, and any name already
        // written stays written.
        if ((row.micVolume < 0 || row.outVolume < 0) && !knowsBoth) {
            *error = QStringLiteral("volume: the device did not report its volumes; give both mic and out");
            return -1;
        }
        // Example: row mic 40, out -1, extras outVolume 70 gives setVolume(40, 70).
        const int mic = row.micVolume >= 0 ? row.micVolume : device->extraInt("micVolume");
        const int out = row.outVolume >= 0 ? row.outVolume : device->extraInt("outVolume");
        // Auto-mute is passed on as the record reports it, with any nonzero value meaning on, so a
        // volume change leaves it as it was.
        if (DeviceActions::setVolume(client, device, mic, out, device->autoMute() != 0) != 0) {
            return failed(QStringLiteral("volume"));
        }
    }
    // The merged list is written only when the row has RTP entries and the merge actually differs
    // from what the device holds.
    const QList<RtpSettings> merged = ProvisionPlan::mergedRtp(row, current);
    if (!row.rtp.isEmpty() && merged != current && DeviceActions::writeRtp(client, device, merged) != 0) {
        return failed(QStringLiteral("RTP entries"));
    }
    // Whether the address changes is taken from the change texts. Any line starting with "address
    // " counts, so this depends on the wording ProvisionPlan::changes uses.
    const bool addressChanges = std::any_of(changes->cbegin(), changes->cend(), [](const QString& c) {
        return c.startsWith(QLatin1String("address "));
    });
    if (addressChanges) {
        // Only the exact mode "dhcp" selects DHCP. Any other mode takes the static path with the
        // row's IP, gateway, netmask and DNS fields.
        const int result = row.mode == QLatin1String("dhcp")
                               ? DeviceActions::setDhcp(client, device)
                               : DeviceActions::setStaticIp(client, device, row.ip, row.gateway, row.netmask,
                                                            row.dns1, row.dns2);
        if (result != 0) {
            return failed(QStringLiteral("address"));
        }
    }
    return 0;
}

// Parses the whole CSV first, then searches once, then handles the rows in file order. Each row
// gets its own result, and one row's failure does not stop the rows after it.
int runProvision(const QStringList& arguments) {
    const QCommandLineOption dryRunOption("dry-run", "search and show what would change; change nothing");
    Options options;
    int exitCode = 0;
    if (!parse(options, "provision", arguments, {dryRunOption, kJson, kAdapter, kTimeout, kCommandTimeout}, 1,
               1, "FILE.csv [--dry-run] [--json] [--adapter NAME] [--timeout MS]", &exitCode)) {
        return exitCode;
    }
    // An unreadable file ends the command with kExitUsage before any search.
    QFile file(options.positional[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        errLine() << "quorvactl provision: cannot read " << options.positional[0];
        return kExitUsage;
    }
    QList<ProvisionRow> rows;
    QStringList problems;
    // If the CSV has any problem, every problem is printed and nothing is searched or changed. A
    // bad row never leaves the site half provisioned.
    if (!ProvisionPlan::parse(file.readAll(), &rows, &problems)) {
        for (const QString& problem : problems) {
            errLine() << "quorvactl provision: " << options.positional[0] << ": " << problem;
        }
        errLine() << "no device was changed";
        return kExitUsage;
    }
    DeviceClient client;
    SearchResult found;
    // A nonzero search status, such as a bad timeout or adapter, is returned as it is.
    if (const int status = searchDevices(client, options, found)) {
        return status;
    }
    const bool dryRun = options.has("dry-run");
    const bool json = options.has("json");
    QJsonArray report;
    int failures = 0;
    for (const ProvisionRow& row : rows) {
        // Rows are matched to the search results by MAC, ignoring case.
        const auto match = std::find_if(found.all.cbegin(), found.all.cend(), [&row](const DeviceRecord* r) {
            return r->mac.compare(row.mac, Qt::CaseInsensitive) == 0;
        });
        QJsonObject entry{{"mac", row.mac}, {"line", row.line}};
        QStringList changes;
        QString error;
        QString outcome;
        // A row whose device was not found counts as a failure but has no changes and no "ip" in
        // its entry.
        if (match == found.all.cend()) {
            error = QStringLiteral("not found");
            outcome = QStringLiteral("failed");
        } else {
            entry.insert("ip", (*match)->ip);
            const bool ok = provisionDevice(client, *match, row, dryRun, &changes, &error) == 0;
            // A failure wins. Otherwise an empty change list means "unchanged", and a dry run says
            // "would change" where a real run says "changed".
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
            // Failed rows go to errLine, the others to outLine. Each change follows on its own
            // indented line within the same whole line, so the device client's log lines cannot
            // split it.
            QuorvactlOutput::Line line = outcome == QLatin1String("failed") ? errLine() : outLine();
            line << outcome << ": " << row.mac << (error.isEmpty() ? QString() : ": " + error);
            for (const QString& change : changes) {
                line << "\n  " << change;
            }
        }
    }
    // In JSON mode nothing is printed per row. A single document with the dry-run flag, the
    // failure count and every row's entry comes at the end.
    if (json) {
        printJson(QJsonDocument(QJsonObject{{"dryRun", dryRun}, {"failed", failures}, {"devices", report}}));
    }
    // Any failed row, including a device that was not found, makes the exit status kExitFailed.
    return failures == 0 ? 0 : kExitFailed;
}

}  // namespace

QUORVACTL_COMMAND("provision", "FILE.csv [--dry-run] [--json]",
                  "configure a site from a CSV file: one search, then every row's device, with a result each",
                  runProvision);
QUORVACTL_COMMAND("upgrade", "FILE [--account A --password P] (--device MAC|IP... | --all-devices) [--json]",
                  "log in to devices over HTTP and upload a firmware file", runUpgrade);
