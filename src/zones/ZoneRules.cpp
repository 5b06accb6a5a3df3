#include "zones/ZoneRules.h"

#include <arpa/inet.h>
#include <QTime>
#include <algorithm>

#include "core/RDHelper.h"
#include "core/RDLocalize.h"
#include "core/RDLog.h"
#include "media/SpeechSynthesizer.h"
#include "media/ZoneCodec.h"

namespace ZoneRules {

namespace {

const char* const kRepeatNames[] = {"once", "daily", "weekly", "monthly"};

bool parseInt(const QString& text, int* value) {
    bool ok = false;
    *value = text.trimmed().toInt(&ok);
    return ok;
}

// Group and port of an address; port -1 when there is none or it is not a number.
void splitGroup(const QString& address, QString* group, int* port) {
    const QString text = normaliseAddress(address);
    const int colon = text.indexOf(QLatin1Char(':'));
    *group = (colon < 0 ? text : text.left(colon)).trimmed();
    bool ok = false;
    const int number = colon < 0 ? -1 : text.mid(colon + 1).trimmed().toInt(&ok);
    *port = ok ? number : -1;
}

// Something to speak: not only spaces and control characters.
bool hasWords(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return !c.isSpace() && c.unicode() >= 0x20; });
}

void addSourceProblems(const ZoneRecord& zone, QStringList* found) {
    const int sources = zone.flags & kSourceMask;
    if (sources == 0 && !zone.hasFlag(ZoneRecord::FlagSipTrunk)) {  // a SIP trunk zone may play only calls
        *found << QStringLiteral(
            "no source is selected (--source playlist, stream, bell, capture or announcement, or "
            "--sip-trunk on)");
    } else if ((sources & (sources - 1)) != 0) {
        *found << QStringLiteral("more than one source is selected (flags 0x%1)").arg(zone.flags, 0, 16);
    } else if (sources == ZoneRecord::FlagDevice) {
        *found << captureProblems(zone);
    } else if (sources == ZoneRecord::FlagAnnouncement) {
        *found << announcementProblems(zone);
    }
    if (zone.hasFlag(ZoneRecord::FlagSipTrunk)) {
        *found << sipCallProblems(zone);
    }
}

void addScheduleProblems(const ZoneRecord& zone, QStringList* found) {
    const QStringList lines = zone.events.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(';'));
        int operation = -1;
        if (fields.size() < 2 ||
            !QTime::fromString(fields.at(1).trimmed(), QStringLiteral("HH:mm")).isValid()) {
            *found << QStringLiteral("event \"%1\" is not OP;HH:mm").arg(line);
        } else if (!parseInt(fields.at(0), &operation) || (operation != 0 && operation != 1)) {
            *found << QStringLiteral("event \"%1\": the operation must be 0 (start) or 1 (stop)").arg(line);
        }
    }
    if (zone.eventRepeatType == ZoneRecord::RepeatWeekly ||
        zone.eventRepeatType == ZoneRecord::RepeatMonthly) {
        const int last = zone.eventRepeatType == ZoneRecord::RepeatWeekly ? 7 : 31;
        for (const QString& part : zone.eventRepeat.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            int day = 0;
            if (!parseInt(part, &day) || day < 1 || day > last) {
                *found
                    << QStringLiteral("repeat day \"%1\" is not a number from 1 to %2").arg(part).arg(last);
            }
        }
        if (zone.repeatDays().isEmpty()) {
            *found << QStringLiteral("a %1 schedule needs --repeat-days")
                          .arg(kRepeatNames[zone.eventRepeatType]);
        }
    } else if (zone.eventRepeatType < 0 || zone.eventRepeatType > 3) {
        *found << QStringLiteral("repetition %1 is not 0 to 3").arg(zone.eventRepeatType);
    }
    if (!zone.eventTime.isEmpty() && !zone.eventDate().isValid()) {
        *found << QStringLiteral("event time \"%1\" is not yyyy-MM-dd HH:mm:ss").arg(zone.eventTime);
    } else if (zone.eventRepeatType == ZoneRecord::RepeatOnce && !lines.isEmpty() &&
               zone.eventTime.isEmpty()) {
        // Without a date a one-time schedule would fire on whatever day it is first looked at.
        *found << QStringLiteral("a once-only schedule needs its date (--event-time yyyy-MM-dd)");
    }
}

void addFieldProblems(const ZoneRecord& zone, QStringList* found) {
    for (const QString& problem : {talkChimeProblem(zone.talkChime), announceTextProblem(zone.announceText),
                                   announceVoiceProblem(zone.announceVoice)}) {
        if (!problem.isEmpty()) {
            *found << problem;
        }
    }
}

}  // namespace

QStringList captureProblems(const ZoneRecord& zone) {
    QStringList found;
    if (zone.deviceId.isEmpty()) {
        found << QStringLiteral("a capture zone needs --device-id (see quorvactl audio-devices)");
    }
    if (zone.deviceType != 0 && zone.deviceType != 1) {
        found << QStringLiteral("device type %1 is not 0 (capture) or 1 (loopback)").arg(zone.deviceType);
    }
    return found;
}

QStringList announcementProblems(const ZoneRecord& zone) {
    if (!hasWords(zone.announceText)) {
        return {QStringLiteral("an announcement zone needs a text to speak (--announce-text)")};
    }
    return {};
}

QStringList sipCallProblems(const ZoneRecord& zone) {
    if (zone.sipServer.trimmed().isEmpty() || zone.sipAccount.isEmpty()) {
        return {QStringLiteral("a SIP trunk zone needs --sip-server and --sip-account")};
    }
    return {};
}

QString talkChimeProblem(const QString& fileName) {
    if (fileName.isEmpty()) {
        return {};
    }
    // Only a name inside the sounds folder: no path may reach other files.
    const bool hasControl = std::any_of(fileName.begin(), fileName.end(),
                                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    if (hasControl || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')) ||
        fileName == QLatin1String(".") || fileName == QLatin1String("..") || fileName.size() > 255) {
        return QStringLiteral("the talk chime \"%1\" is not the file name of a bell sound")
            .arg(QString::fromUtf8(logSafeText(fileName)));
    }
    return {};
}

QString announceTextProblem(const QString& text) {
    const qsizetype characters = text.toUcs4().size();
    if (characters > SpeechSynthesizer::kMaxTextCharacters) {
        return QStringLiteral("the announcement text has %1 characters; at most %2 are spoken")
            .arg(characters)
            .arg(SpeechSynthesizer::kMaxTextCharacters);
    }
    return {};
}

QString announceVoiceProblem(const QString& voice) {
    if (voice.isEmpty() || !SpeechSynthesizer::resolveVoice(voice).isEmpty()) {
        return {};
    }
    return QStringLiteral("the voice \"%1\" is not an installed voice (a language such as en or zh)")
        .arg(QString::fromUtf8(logSafeText(voice)));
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
    addSourceProblems(zone, &found);
    addScheduleProblems(zone, &found);
    addFieldProblems(zone, &found);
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

QString normaliseAddress(const QString& text) {
    return RDHelper::normalisePunctuation(text);
}

bool isValidAddress(const QString& text) {
    return RDHelper::isValidHostAddress(normaliseAddress(text));
}

QStringList addressQuestions(const ZoneRecord& zone, const QList<ZoneRecord>& others) {
    QStringList questions;
    QString group;
    int port = -1;
    splitGroup(zone.address, &group, &port);
    if (port < 2 || port > 65534) {
        questions << translate(
            "The port should be an even number from 2 to 65534 (RTCP uses the next port).");
    } else if (port % 2 != 0) {
        questions
            << translate("The port %1 is odd: RTCP uses the next port, so zones use even ports.").arg(port);
    }
    for (const ZoneRecord& other : others) {
        QString otherGroup;
        int otherPort = -1;
        splitGroup(other.address, &otherGroup, &otherPort);
        if (other.id != zone.id && otherPort == port && otherGroup == group) {
            questions << translate("Zone \"%1\" already sends to %2:%3.").arg(other.name, group).arg(port);
        }
    }
    return questions;
}

}  // namespace ZoneRules
