#include "device/FirmwareUpgrade.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <algorithm>

#include "core/RDLog.h"
#include "device/CgiCommands.h"
#include "device/DeviceRecord.h"
#include "device/FirmwareUploadClient.h"

namespace FirmwareUpgrade {
namespace {

using Outcome = FirmwareResult::Outcome;

// The device's refusal in a JSON body: a "result" other than 0, with its "error" text when it sends one.
bool refused(const QByteArray& body, QString* reason) {
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    const QJsonValue result = reply.value(QLatin1String("result"));
    const bool isRefusal = (result.isDouble() && result.toDouble() != 0.0) ||
                           (result.isString() && result.toString().trimmed() != QLatin1String("0"));
    if (isRefusal) {
        const QString error = reply.value(QLatin1String("error")).toString();
        *reason = error.isEmpty() ? QStringLiteral("result %1").arg(result.toVariant().toString()) : error;
    }
    return isRefusal;
}

// Codes below 100 are the network layer's (no connection, time-out): the device could not be reached.
bool isNetworkError(int code) {
    return code > 0 && code < QNetworkReply::ProxyConnectionRefusedError;
}

FirmwareResult resultFor(const DeviceRecord& device, Outcome outcome, const QString& detail) {
    FirmwareResult result;
    result.mac = device.mac;
    result.ip = device.ip;
    result.name = device.name;
    result.outcome = outcome;
    result.detail = detail;
    return result;
}

}  // namespace

FirmwareResult upgrade(FirmwareUploadClient& http, const DeviceRecord& device, const QString& filePath,
                       const QString& account, const QString& password) {
    if (http.isAborted()) {
        return notAttempted(device);
    }
    http.setSession(QString());  // a session of the previous device must not travel to this one
    const QByteArray login = http.post(
        QStringLiteral("http://%1/cgi-bin/CGI?login").arg(device.ip),
        "username=" + CgiCommands::formValue(account) + "&password=" + CgiCommands::formValue(password));
    QString reason;
    if (http.lastError() == QNetworkReply::OperationCanceledError && http.isAborted()) {
        return resultFor(device, Outcome::Cancelled, http.lastErrorText());
    }
    if (isNetworkError(http.lastError())) {
        return resultFor(device, Outcome::Unreachable, http.lastErrorText());
    }
    if (http.lastError() != 0) {
        return resultFor(device, Outcome::LoginRefused, http.lastErrorText());
    }
    if (refused(login, &reason)) {
        RDLOG("firmware login to %s refused: %s\n", qPrintable(device.ip), qPrintable(reason));
        return resultFor(device, Outcome::LoginRefused, reason);
    }
    const QByteArray reply = http.upload(QStringLiteral("http://%1/cgi-bin/upload").arg(device.ip), filePath);
    if (http.lastError() == QNetworkReply::OperationCanceledError && http.isAborted()) {
        return resultFor(device, Outcome::Cancelled, http.lastErrorText());
    }
    if (http.lastError() != 0) {
        return resultFor(device, Outcome::UploadFailed, http.lastErrorText());
    }
    if (refused(reply, &reason)) {
        RDLOG("firmware upload to %s refused: %s\n", qPrintable(device.ip), qPrintable(reason));
        return resultFor(device, Outcome::UploadFailed, reason);
    }
    return resultFor(device, Outcome::Done, QString());
}

FirmwareResult upgrade(FirmwareUploadClient& http, const DeviceRecord& device, const QString& filePath) {
    return upgrade(http, device, filePath, device.account(), device.password());
}

FirmwareResult notAttempted(const DeviceRecord& device) {
    return resultFor(device, Outcome::Cancelled, QStringLiteral("not attempted"));
}

QString outcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return QStringLiteral("done");
        case Outcome::LoginRefused:
            return QStringLiteral("login refused");
        case Outcome::UploadFailed:
            return QStringLiteral("upload failed");
        case Outcome::Unreachable:
            return QStringLiteral("unreachable");
        case Outcome::Cancelled:
            break;
    }
    return QStringLiteral("cancelled");
}

int count(const QList<FirmwareResult>& results, Outcome outcome) {
    return static_cast<int>(
        std::count_if(results.cbegin(), results.cend(),
                      [outcome](const FirmwareResult& r) { return r.outcome == outcome; }));
}

}  // namespace FirmwareUpgrade
