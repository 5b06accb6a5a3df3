#pragma once
// The zone record as JSON and as text fields, the form the command line, the zone service and the
// web API share: the column names of table RTP as members ("files" and "events" may also be arrays
// of lines, "codec" and "eventRepeatType" names), with each field's command-line option.
// Any thread (plain values).

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include "zones/ZoneRecord.h"

namespace ZoneRecordJson {

// A plain field: a text or an integer member, with its column name and, when the command line sets
// it as it is, its option (without "--") and help text.
struct Field {
    const char* column;
    const char* option;
    QString ZoneRecord::*text;
    int ZoneRecord::*number;
    const char* help;
};
// Every field in column order.
const QList<Field>& fields();

// A codec's number or name ("mp3", "g722", "pcmu", "pcma", ...); -1 when it is neither.
int codecFromText(const QString& text);
// "once", "daily", "weekly", "monthly" (any case) or 0 to 3; -1 otherwise.
int repeatFromText(const QString& text);
// The source bit of "playlist", "capture", "stream", "bell" or "announcement" (any case); 0 otherwise.
int sourceFromText(const QString& text);
// A date alone ("yyyy-MM-dd") becomes the start of that day, as eventTime stores it.
QString normalisedEventTime(const QString& text);

// Applies the members of a JSON object to zone. Unknown members are an error, so that a typo does
// not go unnoticed; "id" (the store's) and "runState" (not stored) are ignored.
// False with *error naming the first member that is unknown, of the wrong kind, or (talk chime,
// announcement text and voice) not acceptable by the zone rules.
bool applyJson(const QJsonObject& object, ZoneRecord* zone, QString* error);
bool applyJsonFile(const QString& path, ZoneRecord* zone, QString* error);

// "id" and every column.
QJsonObject toJson(const ZoneRecord& zone);
// Column name and value of every field, in column order (for people to read).
QList<QPair<QString, QString>> fieldTexts(const ZoneRecord& zone);

// Short texts for tables: "playlist", "capture", "stream", "bell", "announcement" or "none"; "-" or
// "daily 2 events".
QString sourceName(const ZoneRecord& zone);
QString scheduleSummary(const ZoneRecord& zone);

}  // namespace ZoneRecordJson
