#include "ZoneRecordText.h"

#include <algorithm>
#include <cmath>

#include "zones/ZoneRecordJson.h"
#include "zones/ZoneRules.h"
#include "zones/manager/ZoneManager.h"

namespace ZoneRecordText {

namespace {

bool parseInt(const QString& text, int* value) {
    bool ok = false;
    *value = text.trimmed().toInt(&ok);
    return ok;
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

}  // namespace

QList<QCommandLineOption> fieldOptions() {
    QList<QCommandLineOption> options;
    for (const ZoneRecordJson::Field& field : ZoneRecordJson::fields()) {
        if (field.option) {
            options << QCommandLineOption(QString::fromLatin1(field.option), QString::fromLatin1(field.help),
                                          QStringLiteral("VALUE"));
        }
    }
    options << QCommandLineOption("codec", "mp3, g722, pcmu, pcma (or the number)", "NAME")
            << QCommandLineOption("source", "playlist, capture, stream, bell or announcement", "KIND")
            << QCommandLineOption("file", "a playlist file (repeat the option; replaces the list)", "PATH")
            << QCommandLineOption("event", "a schedule event OP;HH:mm, 0 start 1 stop (repeat; replaces)",
                                  "EVENT")
            << QCommandLineOption("no-events", "remove every schedule event")
            << QCommandLineOption("repeat", "schedule repetition: once, daily, weekly, monthly", "KIND")
            << QCommandLineOption("scheduler", "the scheduler runs this zone: on or off", "on|off")
            << QCommandLineOption("sip-trunk", "the zone plays calls to its SIP account: on or off", "on|off")
            << QCommandLineOption(
                   "sip-user-calls",
                   "the SIP account also takes calls from its server that name only its user, "
                   "without its Contact token (a PBX that rewrites the Request-URI): on or off",
                   "on|off");
    return options;
}

bool applyOptions(const QCommandLineParser& parser, ZoneRecord* zone, QString* error) {
    for (const ZoneRecordJson::Field& field : ZoneRecordJson::fields()) {
        const QString option = field.option ? QString::fromLatin1(field.option) : QString();
        if (option.isEmpty() || !parser.isSet(option)) {
            continue;
        }
        const QString value = parser.value(option);
        if (field.text) {
            zone->*field.text = option == "event-time" ? ZoneRecordJson::normalisedEventTime(value) : value;
        } else if (!parseInt(value, &(zone->*field.number))) {
            *error = QStringLiteral("--%1 needs a whole number, not \"%2\"").arg(option, value);
            return false;
        }
    }
    if (parser.isSet("codec")) {
        zone->codec = ZoneRecordJson::codecFromText(parser.value("codec"));
        if (zone->codec < 0) {
            *error = QStringLiteral("--codec must be mp3, g722, pcmu or pcma, not \"%1\"")
                         .arg(parser.value("codec"));
            return false;
        }
    }
    if (parser.isSet("source")) {
        const int flag = ZoneRecordJson::sourceFromText(parser.value("source"));
        if (flag == 0) {
            *error =
                QStringLiteral("--source must be playlist, capture, stream, bell or announcement, not \"%1\"")
                    .arg(parser.value("source"));
            return false;
        }
        zone->flags = (zone->flags & ~ZoneRules::kSourceMask) | flag;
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
        zone->eventRepeatType = ZoneRecordJson::repeatFromText(parser.value("repeat"));
        if (zone->eventRepeatType < 0) {
            *error = QStringLiteral("--repeat must be once, daily, weekly or monthly, not \"%1\"")
                         .arg(parser.value("repeat"));
            return false;
        }
    }
    for (const auto& [option, flag] :
         {std::pair<const char*, int>{"scheduler", ZoneRecord::FlagScheduler},
          std::pair<const char*, int>{"sip-trunk", ZoneRecord::FlagSipTrunk},
          std::pair<const char*, int>{"sip-user-calls", ZoneRecord::FlagSipUserCalls}}) {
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

QString levelBar(float level, int width) {
    const int filled = std::clamp(static_cast<int>(std::lround(level * width)), 0, width);
    return QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
}

QString kindName(ZoneSourceKind kind) {
    return ZoneSourceRegistry::kindName(kind);
}

QString modeName(ZoneStartMode mode) {
    switch (mode) {
        case ZoneRunState::ByUser:
            return QStringLiteral("user");
        case ZoneRunState::ByScheduler:
            return QStringLiteral("scheduler");
        case ZoneRunState::BySipCall:
            return QStringLiteral("sip call");
        case ZoneRunState::ByLive:
            return QStringLiteral("talk");
        default:
            return QStringLiteral("mode %1").arg(static_cast<int>(mode));
    }
}

}  // namespace ZoneRecordText
