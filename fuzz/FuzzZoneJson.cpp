// quorvactl's JSON inputs: a zone record file given to "zone add/edit --json" (applied, checked and
// printed back), and the zone service's answer line read as a zone's run state and levels.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "FuzzSupport.h"
#include "ZoneRecordText.h"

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
    if (ZoneRecordText::applyJsonFile(path, &zone, &error)) {
        (void)ZoneRecordText::problems(zone);
        (void)ZoneRecordText::warnings(zone, QDate(2026, 12, 13));
        (void)QJsonDocument(ZoneRecordText::toJson(zone)).toJson();
        (void)ZoneRecordText::fieldTexts(zone);
        (void)ZoneRecordText::sourceName(zone);
        (void)ZoneRecordText::scheduleSummary(zone);
    }
    // The service answers one JSON object per line: a zone's state, or "zones": [states].
    const QJsonDocument answer = QJsonDocument::fromJson(input.trimmed());
    if (answer.isObject()) {
        const QJsonObject object = answer.object();
        (void)ZoneRecordText::toJson(ZoneRecordText::runStateFromJson(object));
        const ZoneLevels levels =
            ZoneRecordText::levelsFromJson(object.value(QStringLiteral("levels")).toObject());
        (void)ZoneRecordText::levelBar(levels.peak, 20);
        (void)ZoneRecordText::levelBar(levels.rms, 20);
        for (const QJsonValue& value : object.value(QStringLiteral("zones")).toArray()) {
            (void)ZoneRecordText::runStateFromJson(value.toObject());
        }
    }
    return 0;
}
