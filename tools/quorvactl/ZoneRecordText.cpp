#include "ZoneRecordText.h"

#include <arpa/inet.h>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <limits>

#include "media/ZoneCodec.h"
#include "service/ZoneServiceLink.h"

namespace ZoneRecordText {

namespace {

// A plain field: a text or integer member with its column name and option.
struct Field {
    const char* column;
    const char* option;
    QString ZoneRecord::*text;
    int ZoneRecord::*number;
    const char* help;
};

const Field kFields[] = {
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
    {"eventTime", "event-time", &ZoneRecord::eventTime, nullptr, "date of a one-time schedule, yyyy-MM-dd"},
    {"events", nullptr, &ZoneRecord::events, nullptr, nullptr},
    {"flags", "flags", nullptr, &ZoneRecord::flags, "source and feature bits (raw)"},
};

const struct {
    const char* name;
    int flag;
} kSources[] = {
    {"capture", ZoneRecord::FlagDevice},
    {"playlist", ZoneRecord::FlagFiles},
    {"stream", ZoneRecord::FlagStream},
    {"bell", ZoneRecord::FlagSound},
};

const char* const kRepeatNames[] = {"once", "daily", "weekly", "monthly"};
constexpr int kSourceMask =
    ZoneRecord::FlagDevice | ZoneRecord::FlagFiles | ZoneRecord::FlagStream | ZoneRecord::FlagSound;

bool parseInt(const QString& text, int* value) {
    bool ok = false;
    *value = text.trimmed().toInt(&ok);
    return ok;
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

bool onOff(const QString& text, bool* on) {
    const QString value = text.trimmed().toLower();
    if (value == "on" || value == "yes" || value == "1" || value == "true") {
        *on = true;
        return true;
    }
    if (value == "off" || value == "no" || value == "0" || value == "false") {
        *on = false;
        return true;
    }
    return false;
}

QString normalisedEventTime(const QString& text) {
    const QString trimmed = text.trimmed();
    if (QDate::fromString(trimmed, QStringLiteral("yyyy-MM-dd")).isValid()) {
        return trimmed + QStringLiteral(" 00:00:00");
    }
    return trimmed;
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

}  // namespace

QList<QCommandLineOption> fieldOptions() {
    QList<QCommandLineOption> options;
    for (const Field& field : kFields) {
        if (field.option) {
            options << QCommandLineOption(QString::fromLatin1(field.option), QString::fromLatin1(field.help),
                                          QStringLiteral("VALUE"));
        }
    }
    options << QCommandLineOption("codec", "mp3, g722, pcmu, pcma (or the number)", "NAME")
            << QCommandLineOption("source", "playlist, capture, stream or bell", "KIND")
            << QCommandLineOption("file", "a playlist file (repeat the option; replaces the list)", "PATH")
            << QCommandLineOption("event", "a schedule event OP;HH:mm, 0 start 1 stop (repeat; replaces)",
                                  "EVENT")
            << QCommandLineOption("no-events", "remove every schedule event")
            << QCommandLineOption("repeat", "schedule repetition: once, daily, weekly, monthly", "KIND")
            << QCommandLineOption("scheduler", "the scheduler runs this zone: on or off", "on|off")
            << QCommandLineOption("sip-trunk", "the zone plays calls to its SIP account: on or off",
                                  "on|off");
    return options;
}

bool applyOptions(const QCommandLineParser& parser, ZoneRecord* zone, QString* error) {
    for (const Field& field : kFields) {
        const QString option = field.option ? QString::fromLatin1(field.option) : QString();
        if (option.isEmpty() || !parser.isSet(option)) {
            continue;
        }
        const QString value = parser.value(option);
        if (field.text) {
            zone->*field.text = option == "event-time" ? normalisedEventTime(value) : value;
        } else if (!parseInt(value, &(zone->*field.number))) {
            *error = QStringLiteral("--%1 needs a whole number, not \"%2\"").arg(option, value);
            return false;
        }
    }
    if (parser.isSet("codec")) {
        zone->codec = codecFromText(parser.value("codec"));
        if (zone->codec < 0) {
            *error = QStringLiteral("--codec must be mp3, g722, pcmu or pcma, not \"%1\"")
                         .arg(parser.value("codec"));
            return false;
        }
    }
    if (parser.isSet("source")) {
        int flag = 0;
        for (const auto& source : kSources) {
            if (parser.value("source").compare(QLatin1String(source.name), Qt::CaseInsensitive) == 0) {
                flag = source.flag;
            }
        }
        if (flag == 0) {
            *error = QStringLiteral("--source must be playlist, capture, stream or bell, not \"%1\"")
                         .arg(parser.value("source"));
            return false;
        }
        zone->flags = (zone->flags & ~kSourceMask) | flag;
    }
    if (parser.isSet("file")) {
        zone->setFileList(parser.values("file"));
    }
    if (parser.isSet("no-events")) {
        zone->events.clear();
    }
    if (parser.isSet("event")) {
        zone->events = parser.values("event").join(QLatin1Char('\n'));
    }
    if (parser.isSet("repeat")) {
        zone->eventRepeatType = repeatFromText(parser.value("repeat"));
        if (zone->eventRepeatType < 0) {
            *error = QStringLiteral("--repeat must be once, daily, weekly or monthly, not \"%1\"")
                         .arg(parser.value("repeat"));
            return false;
        }
    }
    for (const auto& [option, flag] : {std::pair<const char*, int>{"scheduler", ZoneRecord::FlagScheduler},
                                       std::pair<const char*, int>{"sip-trunk", ZoneRecord::FlagSipTrunk}}) {
        if (!parser.isSet(option)) {
            continue;
        }
        bool on = false;
        if (!onOff(parser.value(option), &on)) {
            *error = QStringLiteral("--%1 must be on or off").arg(QString::fromLatin1(option));
            return false;
        }
        zone->setFlag(flag, on);
    }
    return true;
}

bool applyJson(const QJsonObject& object, ZoneRecord* zone, QString* error) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == QLatin1String("id") || key == QLatin1String("runState")) {
            continue;  // the row id is the store's; the run state is not stored
        }
        const Field* field = nullptr;
        for (const Field& candidate : kFields) {
            field = key == QLatin1String(candidate.column) ? &candidate : field;
        }
        if (!field) {
            *error = QStringLiteral("unknown zone field \"%1\"").arg(key);
            return false;
        }
        bool ok = true;
        if (key == "codec" && value.isString()) {
            zone->codec = codecFromText(value.toString());
            ok = zone->codec >= 0;
        } else if (key == "eventRepeatType" && value.isString()) {
            zone->eventRepeatType = repeatFromText(value.toString());
            ok = zone->eventRepeatType >= 0;
        } else if (key == "files" && value.isArray()) {
            zone->setFileList(linesOf(value, &ok).split(QLatin1Char('\n')));
        } else if (key == "events") {
            zone->events = linesOf(value, &ok);
        } else if (field->text) {
            ok = value.isString();
            zone->*field->text =
                key == "eventTime" ? normalisedEventTime(value.toString()) : value.toString();
        } else {
            // Whole numbers within int only: converting anything else to int is undefined.
            const double number = value.toDouble();
            ok = value.isDouble() && number >= std::numeric_limits<int>::min() &&
                 number <= std::numeric_limits<int>::max() && number == std::trunc(number);
            if (ok) {
                zone->*field->number = static_cast<int>(number);
            }
        }
        if (!ok) {
            *error = QStringLiteral("zone field \"%1\" has a value of the wrong kind").arg(key);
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

QStringList problems(const ZoneRecord& zone) {
    QStringList found;
    QString ip;
    in_addr address{};
    if (!zone.splitAddress(&ip, nullptr) || ::inet_pton(AF_INET, ip.toLatin1().constData(), &address) != 1) {
        found << QStringLiteral("address \"%1\" is not IPv4-ADDRESS:PORT").arg(zone.address);
    }
    if (!ZoneCodec::isKnown(zone.codec)) {
        found << QStringLiteral("codec %1 is not one of 0, 8, 9, 10, 11, 14").arg(zone.codec);
    }
    const int sources = zone.flags & kSourceMask;
    if (sources == 0 && !zone.hasFlag(ZoneRecord::FlagSipTrunk)) {  // a SIP trunk zone may play only calls
        found << QStringLiteral("no source is selected (--source playlist, stream, bell or capture, or "
                                "--sip-trunk on)");
    } else if ((sources & (sources - 1)) != 0) {
        found << QStringLiteral("more than one source is selected (flags 0x%1)").arg(zone.flags, 0, 16);
    } else if (sources == ZoneRecord::FlagDevice) {
        if (zone.deviceId.isEmpty()) {
            found << QStringLiteral("a capture zone needs --device-id (see quorvactl audio-devices)");
        }
        if (zone.deviceType != 0 && zone.deviceType != 1) {
            found << QStringLiteral("device type %1 is not 0 (capture) or 1 (loopback)").arg(zone.deviceType);
        }
    }
    if (zone.hasFlag(ZoneRecord::FlagSipTrunk) &&
        (zone.sipServer.trimmed().isEmpty() || zone.sipAccount.isEmpty())) {
        found << QStringLiteral("a SIP trunk zone needs --sip-server and --sip-account");
    }
    const QStringList lines = zone.events.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(';'));
        int operation = -1;
        if (fields.size() < 2 ||
            !QTime::fromString(fields.at(1).trimmed(), QStringLiteral("HH:mm")).isValid()) {
            found << QStringLiteral("event \"%1\" is not OP;HH:mm").arg(line);
        } else if (!parseInt(fields.at(0), &operation) || (operation != 0 && operation != 1)) {
            found << QStringLiteral("event \"%1\": the operation must be 0 (start) or 1 (stop)").arg(line);
        }
    }
    if (zone.eventRepeatType == ZoneRecord::RepeatWeekly ||
        zone.eventRepeatType == ZoneRecord::RepeatMonthly) {
        const int last = zone.eventRepeatType == ZoneRecord::RepeatWeekly ? 7 : 31;
        for (const QString& part : zone.eventRepeat.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            int day = 0;
            if (!parseInt(part, &day) || day < 1 || day > last) {
                found << QStringLiteral("repeat day \"%1\" is not a number from 1 to %2").arg(part).arg(last);
            }
        }
        if (zone.repeatDays().isEmpty()) {
            found << QStringLiteral("a %1 schedule needs --repeat-days")
                         .arg(kRepeatNames[zone.eventRepeatType]);
        }
    } else if (zone.eventRepeatType < 0 || zone.eventRepeatType > 3) {
        found << QStringLiteral("repetition %1 is not 0 to 3").arg(zone.eventRepeatType);
    }
    if (!zone.eventTime.isEmpty() && !zone.eventDate().isValid()) {
        found << QStringLiteral("event time \"%1\" is not yyyy-MM-dd HH:mm:ss").arg(zone.eventTime);
    } else if (zone.eventRepeatType == ZoneRecord::RepeatOnce && !lines.isEmpty() &&
               zone.eventTime.isEmpty()) {
        // Without a date a one-time schedule would fire on whatever day it is first looked at.
        found << QStringLiteral("a once-only schedule needs its date (--event-time yyyy-MM-dd)");
    }
    if (zone.filesLoops < -1 || zone.soundLoops < 0 || zone.soundDuration < 0) {
        found << QStringLiteral(
            "loop counts and durations must not be negative (files loops: -1 is forever)");
    }
    return found;
}

QStringList warnings(const ZoneRecord& zone, const QDate& today) {
    QStringList found;
    const bool hasEvents = !zone.events.trimmed().isEmpty();
    if (zone.eventRepeatType == ZoneRecord::RepeatOnce && hasEvents && zone.eventDate().isValid() &&
        zone.eventDate() < today) {
        found << QStringLiteral("the once-only date %1 has passed: its events will not fire")
                     .arg(zone.eventDate().toString(QStringLiteral("yyyy-MM-dd")));
    }
    return found;
}

QJsonObject toJson(const ZoneRecord& zone) {
    QJsonObject object;
    object.insert("id", zone.id);
    for (const Field& field : kFields) {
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
    for (const Field& field : kFields) {
        texts.append({QString::fromLatin1(field.column),
                      field.text ? zone.*field.text : QString::number(zone.*field.number)});
    }
    return texts;
}

QJsonObject toJson(const ZoneRunState& state) {
    return ZoneServiceLink::toJson(state);
}

ZoneRunState runStateFromJson(const QJsonObject& object) {
    return ZoneServiceLink::runStateFromJson(object);
}

QJsonObject toJson(const ZoneLevels& levels) {
    return ZoneServiceLink::toJson(levels);
}

ZoneLevels levelsFromJson(const QJsonObject& object) {
    return ZoneServiceLink::levelsFromJson(object);
}

QString levelBar(float level, int width) {
    const int filled = std::clamp(static_cast<int>(std::lround(level * width)), 0, width);
    return QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
}

QString sourceName(const ZoneRecord& zone) {
    for (const auto& source : kSources) {
        if (zone.sourceFlag() == source.flag) {
            return QString::fromLatin1(source.name);
        }
    }
    return QStringLiteral("none");
}

QString kindName(int kind) {
    switch (kind) {
        case ZoneRunState::Playlist:
            return QStringLiteral("playlist");
        case ZoneRunState::Capture:
        case ZoneRunState::CaptureOther:
            return QStringLiteral("capture");
        case ZoneRunState::Stream:
            return QStringLiteral("stream");
        case ZoneRunState::SoundFile:
            return QStringLiteral("bell");
        case ZoneRunState::SipTrunk:
            return QStringLiteral("sip");
        default:
            return QStringLiteral("-");
    }
}

QString modeName(int mode) {
    switch (mode) {
        case ZoneRunState::ByUser:
            return QStringLiteral("user");
        case ZoneRunState::ByScheduler:
            return QStringLiteral("scheduler");
        case ZoneRunState::BySipCall:
            return QStringLiteral("sip call");
        default:
            return QStringLiteral("mode %1").arg(mode);
    }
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

}  // namespace ZoneRecordText
