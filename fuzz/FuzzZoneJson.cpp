// The zone record's JSON inputs: a zone record file given to "zone add/edit --json-file" (the same
// members the web API takes; applied, checked and printed back), and the zone service's answer
// line read as a zone's run state and levels.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "FuzzSupport.h"
#include "service/ZoneServiceLink.h"
#include "zones/ZoneRecordJson.h"
#include "zones/ZoneRules.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = FuzzSupport::bytes(data, size);
    const QString path = FuzzSupport::scratchFolder() + QStringLiteral("/zone.json");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != qint64(size)) {
            __builtin_trap();  // the scratch folder must be writable: nothing would be tested
        }
    }
    ZoneRecord zone;
    QString error;
    if (ZoneRecordJson::applyJsonFile(path, &zone, &error)) {
        (void)ZoneRules::problems(zone);
        (void)ZoneRules::warnings(zone, QDate(2026, 12, 13));
        (void)QJsonDocument(ZoneRecordJson::toJson(zone)).toJson();
        (void)ZoneRecordJson::fieldTexts(zone);
        (void)ZoneRecordJson::sourceName(zone);
        (void)ZoneRecordJson::scheduleSummary(zone);
        (void)ZoneRules::addressQuestions(zone, {zone, ZoneRecord()});
    }
    // The service answers one JSON object per line: a zone's state, or "zones": [states].
    const QJsonDocument answer = QJsonDocument::fromJson(input.trimmed());
    if (answer.isObject()) {
        const QJsonObject object = answer.object();
        (void)ZoneServiceLink::toJson(ZoneServiceLink::runStateFromJson(object));
        const ZoneLevels levels =
            ZoneServiceLink::levelsFromJson(object.value(QStringLiteral("levels")).toObject());
        (void)QJsonDocument(ZoneServiceLink::toJson(levels)).toJson();
        for (const QJsonValue& value : object.value(QStringLiteral("zones")).toArray()) {
            (void)ZoneServiceLink::runStateFromJson(value.toObject());
        }
    }
    return 0;
}
