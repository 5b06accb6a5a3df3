#pragma once
// The zone record on the command line: its fields as options, and the short texts of the zone tables
// (mode, kind, level bar). The JSON form and the rules are the zone library's (ZoneRecordJson,
// ZoneRules).

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

#include "zones/ZoneRecord.h"
#include "zones/manager/ZoneSourceRegistry.h"

namespace ZoneRecordText {

// Options for every field (--name, --address, --codec, --source, --file, --event, ...).
QList<QCommandLineOption> fieldOptions();
// Applies the field options the user gave to zone. False with *error for values that do not parse.
bool applyOptions(const QCommandLineParser& parser, ZoneRecord* zone, QString* error);

// A bar of width characters for a level from 0 to 1 ("#####.....").
QString levelBar(float level, int width);
// Short texts for tables: "playlist", "capture", ... of a run state's kind; "user", "scheduler", ...
QString kindName(ZoneSourceKind kind);
QString modeName(ZoneStartMode mode);

}  // namespace ZoneRecordText
