// The control line of "quorvactl serve": one request line as a client sends it on the control socket,
// answered by the zone service of a manager that has no zone database (so no request can start a zone
// and send to the network), then the answer read back the way quorvactl and the zone window read it.

#include <QJsonDocument>
#include <QJsonObject>

#include "FuzzSupport.h"
#include "service/ZoneService.h"
#include "service/ZoneServiceLink.h"
#include "zones/manager/ZoneManager.h"

namespace {

ZoneService* g_service = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    ZoneManager::Options options;
    options.runScheduler = false;  // only the requests move the manager
    static ZoneManager manager(options);
    static ZoneService service(&manager);
    g_service = &service;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = FuzzSupport::bytes(data, size);
    // The service answers the first complete line; a client always ends its request with a line feed.
    const qsizetype end = input.indexOf('\n');
    const QByteArray line = end < 0 ? input + '\n' : input.left(end + 1);
    const QByteArray answer = g_service->answerLine(line);
    // Clients read exactly one line holding one JSON object.
    if (!answer.endsWith('\n') || answer.count('\n') != 1) {
        __builtin_trap();
    }
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject() || !document.object().value(QStringLiteral("ok")).isBool()) {
        __builtin_trap();
    }
    const QJsonObject object = document.object();
    (void)ZoneServiceLink::statusFromJson(object);
    (void)ZoneServiceLink::runStateFromJson(object.value(QStringLiteral("state")).toObject());
    return 0;
}
