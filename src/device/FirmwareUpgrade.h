#pragma once
// Firmware upgrade of one device over its HTTP CGI (login, then upload of the file), with an outcome
// per device that a run collects into its summary. Runs on the thread that owns the FirmwareUploadClient.

#include <QList>
#include <QString>

class DeviceRecord;
class FirmwareUploadClient;

struct FirmwareResult {
    enum class Outcome { Done, LoginRefused, UploadFailed, Unreachable, Cancelled };

    QString mac;
    QString ip;
    QString name;
    Outcome outcome = Outcome::Cancelled;
    QString detail;  // the device's or the network's reason ("wrong account or password", "time-out")

    bool isDone() const { return outcome == Outcome::Done; }
};

namespace FirmwareUpgrade {

// Logs in with account and password (the stored digest) and uploads filePath. The http object keeps no
// session from an earlier device. Nothing is uploaded when the login fails.
FirmwareResult upgrade(FirmwareUploadClient& http, const DeviceRecord& device, const QString& filePath,
                       const QString& account, const QString& password);
// The same with the account and password stored in the record.
FirmwareResult upgrade(FirmwareUploadClient& http, const DeviceRecord& device, const QString& filePath);

// A result for a device the run did not reach (cancelled before its turn).
FirmwareResult notAttempted(const DeviceRecord& device);

// Fixed English words for an outcome: "done", "login refused", "upload failed", "unreachable",
// "cancelled" (the window translates them).
QString outcomeText(FirmwareResult::Outcome outcome);
int count(const QList<FirmwareResult>& results, FirmwareResult::Outcome outcome);

}  // namespace FirmwareUpgrade
