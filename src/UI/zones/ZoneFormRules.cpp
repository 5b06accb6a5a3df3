#include "UI/zones/ZoneFormRules.h"

#include "core/RDHelper.h"
#include "core/RDLocalize.h"

namespace ZoneFormRules {

namespace {

const int kCodecs[] = {14, 9, 0, 8};
const int kSources[] = {ZoneRecord::FlagFiles, ZoneRecord::FlagDevice, ZoneRecord::FlagStream,
                        ZoneRecord::FlagSound};

// Group and port of an address; port -1 when there is none or it is not a number.
void splitGroup(const QString& address, QString* group, int* port) {
    const QString text = normaliseAddress(address);
    const int colon = text.indexOf(QLatin1Char(':'));
    *group = (colon < 0 ? text : text.left(colon)).trimmed();
    bool ok = false;
    const int number = colon < 0 ? -1 : text.mid(colon + 1).trimmed().toInt(&ok);
    *port = ok ? number : -1;
}

}  // namespace

QStringList codecNames() {
    return {QStringLiteral("MP3"), QStringLiteral("G722"), QStringLiteral("PCMU"), QStringLiteral("PCMA")};
}

int codecForIndex(int index) {
    return index >= 0 && index < 4 ? kCodecs[index] : -1;
}

int indexForCodec(int codec) {
    for (int i = 0; i < 4; ++i) {
        if (kCodecs[i] == codec) {
            return i;
        }
    }
    return -1;
}

QStringList sourceNames() {
    return {QStringLiteral("Audio Medias"), QStringLiteral("Audio Source"), QStringLiteral("Live Radio"),
            QStringLiteral("Bell Ringing")};
}

int sourceFlagForTab(int tab) {
    return tab >= 0 && tab < 4 ? kSources[tab] : 0;
}

int tabForFlags(int flags) {
    for (int tab = 0; tab < 4; ++tab) {
        if (flags & kSources[tab]) {
            return tab;
        }
    }
    return 0;
}

int formFlags(int storedFlags, int tab) {
    return (storedFlags & (ZoneRecord::FlagScheduler | ZoneRecord::FlagSipTrunk)) | sourceFlagForTab(tab);
}

int withSource(int storedFlags, int tab) {
    const int sources =
        ZoneRecord::FlagFiles | ZoneRecord::FlagDevice | ZoneRecord::FlagStream | ZoneRecord::FlagSound;
    return (storedFlags & ~sources) | sourceFlagForTab(tab);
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

bool formFieldsDiffer(const ZoneRecord& a, const ZoneRecord& b) {
    return a.name != b.name || a.address != b.address || a.codec != b.codec || a.files != b.files ||
           a.filesLoops != b.filesLoops || a.deviceId != b.deviceId || a.deviceName != b.deviceName ||
           a.deviceType != b.deviceType || a.streamUrl != b.streamUrl || a.soundPath != b.soundPath ||
           a.soundLoopType != b.soundLoopType || a.soundDuration != b.soundDuration ||
           a.soundLoops != b.soundLoops || a.flags != b.flags;
}

bool sipFieldsDiffer(const ZoneRecord& a, const ZoneRecord& b) {
    return a.hasFlag(ZoneRecord::FlagSipTrunk) != b.hasFlag(ZoneRecord::FlagSipTrunk) ||
           a.sipServer != b.sipServer || a.sipPort != b.sipPort || a.sipAccount != b.sipAccount ||
           a.sipAuthId != b.sipAuthId || a.sipPassword != b.sipPassword || a.sipName != b.sipName ||
           a.sipExpire != b.sipExpire || a.sipProxyEnable != b.sipProxyEnable ||
           a.sipProxyServer != b.sipProxyServer || a.sipProxyPort != b.sipProxyPort;
}

QString registrationStateText(int state) {
    switch (state) {
        case 2:
            return QStringLiteral("Register Success");
        case 1:
            return QStringLiteral("Registering");
        case 4:
            return QStringLiteral("Register Failure");
        default:
            return {};
    }
}

QString sipAccountText(const ZoneRecord& zone) {
    if (zone.sipServer.isEmpty()) {
        return zone.sipAccount;
    }
    if (zone.sipAccount.isEmpty()) {
        return zone.sipServer;
    }
    if (zone.sipPort.isEmpty()) {
        return QStringLiteral("%1@%2").arg(zone.sipAccount, zone.sipServer);
    }
    return QStringLiteral("%1@%2:%3").arg(zone.sipAccount, zone.sipServer, zone.sipPort);
}

QString sipLabelText(const ZoneRecord& zone, const QString& stateText) {
    const QString account = sipAccountText(zone);
    if (account.isEmpty() || stateText.isEmpty()) {
        return account;
    }
    return QStringLiteral("%1 (%2)").arg(account, stateText);
}

QString schedulerLabelText(const ZoneRecord& zone) {
    if (!zone.hasFlag(ZoneRecord::FlagScheduler)) {
        return {};
    }
    const int events = zone.eventList().size();
    QString when;
    switch (zone.eventRepeatType) {
        case ZoneRecord::RepeatDaily:
            when = translate("Daily");
            break;
        case ZoneRecord::RepeatWeekly:
            when = translate("Weekly");
            break;
        case ZoneRecord::RepeatMonthly:
            when = translate("Monthly");
            break;
        default:
            when = zone.eventDate().isValid() ? zone.eventDate().toString(QStringLiteral("yyyy-MM-dd"))
                                              : translate("Once only");
    }
    return translate("%1, %2 events").arg(when).arg(events);
}

}  // namespace ZoneFormRules
