#pragma once
// The zone record on the command line: its fields as options and as JSON (the column names of table
// RTP), the run state as JSON, and the checks made before a record given by a user is stored.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "zones/ZoneRecord.h"
#include "zones/manager/ZoneManager.h"

namespace ZoneRecordText {

// Options for every field (--name, --address, --codec, --source, --file, --event, ...).
QList<QCommandLineOption> fieldOptions();
// Applies the field options the user gave to zone. False with *error for values that do not parse.
bool applyOptions(const QCommandLineParser& parser, ZoneRecord* zone, QString* error);
// Applies the members of a JSON object (column names; "files" and "events" may also be arrays of
// lines, "codec" a name). Unknown members are an error, so that a typo does not go unnoticed.
bool applyJson(const QJsonObject& object, ZoneRecord* zone, QString* error);
bool applyJsonFile(const QString& path, ZoneRecord* zone, QString* error);
// Problems that would keep the zone from playing or its schedule from firing; empty when none.
QStringList problems(const ZoneRecord& zone);
// Things that are allowed but probably not meant (a one-time date in the past); empty when none.
QStringList warnings(const ZoneRecord& zone, const QDate& today);

QJsonObject toJson(const ZoneRecord& zone);
// Column name and value of every field, in column order (for people to read).
QList<QPair<QString, QString>> fieldTexts(const ZoneRecord& zone);
QJsonObject toJson(const ZoneRunState& state);
ZoneRunState runStateFromJson(const QJsonObject& object);
// Live level and health of a running zone ("peak", "rms", "levelKnown", "packetsSent", "sendErrors",
// "sendFailing", "sendError", "source").
QJsonObject toJson(const ZoneLevels& levels);
ZoneLevels levelsFromJson(const QJsonObject& object);
// A bar of width characters for a level from 0 to 1 ("#####.....").
QString levelBar(float level, int width);

// Short texts for tables: "playlist", "stream", ...; "scheduler", "user", ...; "daily 2 events".
QString sourceName(const ZoneRecord& zone);
QString kindName(int kind);
QString modeName(int mode);
QString scheduleSummary(const ZoneRecord& zone);

}  // namespace ZoneRecordText
