// The site file of "quorvactl provision" as the command reads it, then every row compared with two
// devices a search could have found (one on DHCP that reported nothing more, one with a static
// address, volumes and RTP entries), as the dry run prints it.

#include <QRegularExpression>

#include "FuzzSupport.h"
#include "ProvisionPlan.h"
#include "device/DeviceRecord.h"
#include "device/RtpSettings.h"

namespace {

void describeBare(DeviceRecord& device) {
    device.mac = QStringLiteral("00:1a:2b:3c:4d:5e");
    device.name = QStringLiteral("Hall");
    device.ipMode = QStringLiteral("dhcp");
    device.ip = QStringLiteral("192.168.1.20");
}

void describeConfigured(DeviceRecord& device) {
    device.mac = QStringLiteral("00:1a:2b:3c:4d:5f");
    device.name = QStringLiteral("Canteen");
    device.ipMode = QStringLiteral("static");
    device.ip = QStringLiteral("10.0.0.31");
    device.netmask = QStringLiteral("255.255.255.0");
    device.gateway = QStringLiteral("10.0.0.1");
    device.dns1 = QStringLiteral("10.0.0.1");
    device.setExtra(QStringLiteral("micVolume"), QStringLiteral("40"));
    device.setExtra(QStringLiteral("outVolume"), QStringLiteral("75"));
}

QList<RtpSettings> currentEntries() {
    QList<RtpSettings> entries(10);
    entries[0] = RtpSettings(1, QStringLiteral("239.1.1.1"), 5004);
    entries[3] = RtpSettings(1, QStringLiteral("239.1.1.4"), 5010);
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Records are reference counted: these two stay for the whole run.
    static DeviceRecord* const bare = [] {
        auto* device = new DeviceRecord;
        describeBare(*device);
        return device;
    }();
    static DeviceRecord* const configured = [] {
        auto* device = new DeviceRecord;
        describeConfigured(*device);
        return device;
    }();
    static const QList<RtpSettings> current = currentEntries();
    QList<ProvisionRow> rows;
    QStringList errors;
    if (!ProvisionPlan::parse(FuzzSupport::bytes(data, size), &rows, &errors)) {
        return 0;
    }
    static const QRegularExpression macForm(QStringLiteral("^[0-9a-f]{2}(:[0-9a-f]{2}){5}$"));
    for (const ProvisionRow& row : rows) {
        // A row is matched with a found device by this text: it must be a MAC in our one spelling.
        if (!macForm.match(row.mac).hasMatch()) {
            __builtin_trap();
        }
        (void)ProvisionPlan::changes(row, *bare, {});
        (void)ProvisionPlan::changes(row, *configured, current);
        for (const RtpSettings& entry : ProvisionPlan::mergedRtp(row, current)) {
            (void)ProvisionPlan::rtpText(entry);
        }
    }
    return 0;
}
