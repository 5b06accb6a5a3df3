#include "zones/ZoneRecordJson.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <limits>

#include "media/ZoneCodec.h"
#include "zones/ZoneRules.h"

namespace ZoneRecordJson {

namespace {

const struct {
    const char* name;
    int flag;
} kSources[] = {
    {"capture", ZoneRecord::FlagDevice},
    {"playlist", ZoneRecord::FlagFiles},
    {"stream", ZoneRecord::FlagStream},
    {"bell", ZoneRecord::FlagSound},
    {"announcement", ZoneRecord::FlagAnnouncement},
};

const char* const kRepeatNames[] = {"once", "daily", "weekly", "monthly"};

bool parseInt(const QString& text, int* value) {
    bool ok = false;
    *value = text.trimmed().toInt(&ok);
    return ok;
}

QString linesOf(const QJsonValue& value, bool* ok) {
    *ok = true;
    if (value.isString()) {
        return value.toString();
    }
    if (!value.isArray()) {
        *ok = false;
        return {};
    }
    QStringList lines;
    for (const QJsonValue& line : value.toArray()) {
        if (!line.isString()) {
            *ok = false;
            return {};
        }
        lines << line.toString();
    }
    return lines.join(QLatin1Char('\n'));
}

const Field* fieldOf(const QString& column) {
    for (const Field& field : fields()) {
        if (column == QLatin1String(field.column)) {
            return &field;
        }
    }
    return nullptr;
}

// One member onto zone; false when its value is of the wrong kind.
bool applyMember(const QString& key, const QJsonValue& value, const Field& field, ZoneRecord* zone) {
    if (key == QLatin1String("codec") && value.isString()) {
        zone->codec = codecFromText(value.toString());
        return zone->codec >= 0;
    }
    if (key == QLatin1String("eventRepeatType") && value.isString()) {
        zone->eventRepeatType = repeatFromText(value.toString());
        return zone->eventRepeatType >= 0;
    }
    bool ok = true;
    if (key == QLatin1String("files") && value.isArray()) {
        zone->setFileList(linesOf(value, &ok).split(QLatin1Char('\n')));
        return ok;
    }
    if (key == QLatin1String("events")) {
        zone->events = linesOf(value, &ok);
        return ok;
    }
    if (field.text) {
        zone->*field.text =
            key == QLatin1String("eventTime") ? normalisedEventTime(value.toString()) : value.toString();
        return value.isString();
    }
    // Whole numbers within int only: converting anything else to int is undefined.
    const double number = value.toDouble();
    ok = value.isDouble() && number >= std::numeric_limits<int>::min() &&
         number <= std::numeric_limits<int>::max() && number == std::trunc(number);
    if (ok) {
        zone->*field.number = static_cast<int>(number);
    }
    return ok;
}

// Fields whose values are checked as they arrive (the others by the zone rules as a whole).
QString valueProblem(const QString& key, const ZoneRecord& zone) {
    if (key == QLatin1String("talkChime")) {
        return ZoneRules::talkChimeProblem(zone.talkChime);
    }
    if (key == QLatin1String("announceText")) {
        return ZoneRules::announceTextProblem(zone.announceText);
    }
    if (key == QLatin1String("announceVoice")) {
        return ZoneRules::announceVoiceProblem(zone.announceVoice);
    }
    return {};
}

}  // namespace

const QList<Field>& fields() {
    static const QList<Field> kFields = {
        {"sortIndex", "sort-index", nullptr, &ZoneRecord::sortIndex, "position in the zone list"},
        {"name", "name", &ZoneRecord::name, nullptr, "zone name"},
        {"address", "address", &ZoneRecord::address, nullptr, "multicast group and port, IP:PORT"},
        {"codec", nullptr, nullptr, &ZoneRecord::codec, nullptr},
        {"files", nullptr, &ZoneRecord::files, nullptr, nullptr},
        {"filesLoops", "files-loops", nullptr, &ZoneRecord::filesLoops,
         "extra passes over the playlist, -1 forever"},
        {"deviceId", "device-id", &ZoneRecord::deviceId, nullptr, "capture device id"},
        {"deviceName", "device-name", &ZoneRecord::deviceName, nullptr, "capture device name"},
        {"deviceType", "device-type", nullptr, &ZoneRecord::deviceType, "capture device kind"},
        {"streamUrl", "stream-url", &ZoneRecord::streamUrl, nullptr, "URL of a live stream"},
        {"sipServer", "sip-server", &ZoneRecord::sipServer, nullptr, "SIP registrar"},
        {"sipPort", "sip-port", &ZoneRecord::sipPort, nullptr, "SIP registrar port"},
        {"sipAccount", "sip-account", &ZoneRecord::sipAccount, nullptr, "SIP user"},
        {"sipAuthId", "sip-auth-id", &ZoneRecord::sipAuthId, nullptr, "SIP authentication id"},
        {"sipPassword", "sip-password", &ZoneRecord::sipPassword, nullptr, "SIP password"},
        {"sipName", "sip-name", &ZoneRecord::sipName, nullptr, "SIP display name"},
        {"sipExpire", "sip-expire", &ZoneRecord::sipExpire, nullptr, "SIP registration expiry, seconds"},
        {"sipProxyEnable", "sip-proxy-enable", nullptr, &ZoneRecord::sipProxyEnable, "1: use the SIP proxy"},
        {"sipProxyServer", "sip-proxy-server", &ZoneRecord::sipProxyServer, nullptr, "SIP proxy"},
        {"sipProxyPort", "sip-proxy-port", &ZoneRecord::sipProxyPort, nullptr, "SIP proxy port"},
        {"soundLoopType", "sound-loop-type", nullptr, &ZoneRecord::soundLoopType,
         "bell: 0 once, 1 for --sound-duration, 2 --sound-loops times"},
        {"soundPath", "sound", &ZoneRecord::soundPath, nullptr, "sound file of a bell zone"},
        {"soundDuration", "sound-duration", nullptr, &ZoneRecord::soundDuration, "bell: seconds"},
        {"soundLoops", "sound-loops", nullptr, &ZoneRecord::soundLoops, "bell: times"},
        {"eventRepeatType", nullptr, nullptr, &ZoneRecord::eventRepeatType, nullptr},
        {"eventRepeat", "repeat-days", &ZoneRecord::eventRepeat, nullptr,
         "weekdays 1-7 or days 1-31, e.g. 1;3;5"},
        {"eventTime", "event-time", &ZoneRecord::eventTime, nullptr,
         "date of a one-time schedule, yyyy-MM-dd"},
        {"events", nullptr, &ZoneRecord::events, nullptr, nullptr},
        {"flags", "flags", nullptr, &ZoneRecord::flags, "source and feature bits (raw)"},
        {"talkChime", "talk-chime", &ZoneRecord::talkChime, nullptr,
         "bell sound file name played before a live announcement (empty: none)"},
        {"announceText", "announce-text", &ZoneRecord::announceText, nullptr,
         "text an announcement zone speaks"},
        {"announceVoice", "announce-voice", &ZoneRecord::announceVoice, nullptr,
         "voice of the announcement, a language such as en or zh (empty: en)"},
    };
    return kFields;
}

int codecFromText(const QString& text) {
    int number = 0;
    if (parseInt(text, &number)) {
        return ZoneCodec::isKnown(number) ? number : -1;
    }
    return ZoneCodec::fromName(text);
}

int repeatFromText(const QString& text) {
    for (int i = 0; i < 4; ++i) {
        if (text.trimmed().compare(QLatin1String(kRepeatNames[i]), Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    int number = -1;
    return parseInt(text, &number) && number >= 0 && number <= 3 ? number : -1;
}

int sourceFromText(const QString& text) {
    for (const auto& source : kSources) {
        if (text.compare(QLatin1String(source.name), Qt::CaseInsensitive) == 0) {
            return source.flag;
        }
    }
    return 0;
}

QString normalisedEventTime(const QString& text) {
    const QString trimmed = text.trimmed();
    if (QDate::fromString(trimmed, QStringLiteral("yyyy-MM-dd")).isValid()) {
        return trimmed + QStringLiteral(" 00:00:00");
    }
    return trimmed;
}

bool applyJson(const QJsonObject& object, ZoneRecord* zone, QString* error) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        if (key == QLatin1String("id") || key == QLatin1String("runState")) {
            continue;  // the row id is the store's; the run state is not stored
        }
        const Field* field = fieldOf(key);
        if (!field) {
            *error = QStringLiteral("unknown zone field \"%1\"").arg(key);
            return false;
        }
        if (!applyMember(key, it.value(), *field, zone)) {
            *error = QStringLiteral("zone field \"%1\" has a value of the wrong kind").arg(key);
            return false;
        }
        if (const QString problem = valueProblem(key, *zone); !problem.isEmpty()) {
            *error = QStringLiteral("zone field \"%1\": %2").arg(key, problem);
            return false;
        }
    }
    return true;
}

bool applyJsonFile(const QString& path, ZoneRecord* zone, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object: %2").arg(path, parseError.errorString());
        return false;
    }
    return applyJson(document.object(), zone, error);
}

QJsonObject toJson(const ZoneRecord& zone) {
    QJsonObject object;
    object.insert("id", zone.id);
    for (const Field& field : fields()) {
        if (field.text) {
            object.insert(QString::fromLatin1(field.column), zone.*field.text);
        } else {
            object.insert(QString::fromLatin1(field.column), zone.*field.number);
        }
    }
    return object;
}

QList<QPair<QString, QString>> fieldTexts(const ZoneRecord& zone) {
    QList<QPair<QString, QString>> texts{{QStringLiteral("id"), QString::number(zone.id)}};
    for (const Field& field : fields()) {
        texts.append({QString::fromLatin1(field.column),
                      field.text ? zone.*field.text : QString::number(zone.*field.number)});
    }
    return texts;
}

QString sourceName(const ZoneRecord& zone) {
    for (const auto& source : kSources) {
        if (zone.sourceFlag() == source.flag) {
            return QString::fromLatin1(source.name);
        }
    }
    return QStringLiteral("none");
}

QString scheduleSummary(const ZoneRecord& zone) {
    if (!zone.hasFlag(ZoneRecord::FlagScheduler)) {
        return QStringLiteral("-");
    }
    const int events = zone.eventList().size();
    const QString repeat = zone.eventRepeatType >= 0 && zone.eventRepeatType <= 3
                               ? QString::fromLatin1(kRepeatNames[zone.eventRepeatType])
                               : QStringLiteral("never");
    QString days;
    if (zone.eventRepeatType == ZoneRecord::RepeatWeekly ||
        zone.eventRepeatType == ZoneRecord::RepeatMonthly) {
        days = QLatin1Char(' ') + zone.eventRepeat;
    } else if (zone.eventRepeatType == ZoneRecord::RepeatOnce) {
        days = QLatin1Char(' ') + zone.eventTime.left(10);
    }
    return QStringLiteral("%1%2, %3 event%4").arg(repeat, days).arg(events).arg(events == 1 ? "" : "s");
}

}  // namespace ZoneRecordJson
