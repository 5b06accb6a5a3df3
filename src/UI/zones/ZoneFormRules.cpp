/*
 * Translates between the zone form's combo indexes, its source tabs and the stored zone record.
 * Codecs and source bits map by position in two parallel tables, and flags are rebuilt from a
 * chosen tab. Two comparisons tell which field groups changed, and three functions compose the SIP
 * and scheduler label texts. Every function is free and keeps no state; the tables are only read.
 */
#include "UI/zones/ZoneFormRules.h"

#include <iterator>

#include "core/RDLocalize.h"
#include "zones/ZoneRules.h"

namespace ZoneFormRules {

namespace {

// Parallel to codecNames(): entry i is the value stored for combo item i. Both lists must keep the
// same order and the length of four that codecForIndex and indexForCodec hard-code.
const int kCodecs[] = {14, 9, 0, 8};
// Parallel to sourceNames(): entry i is the flag bit of source tab i. The order also sets priority
// in tabForFlags, where the first bit found wins.
const int kSources[] = {ZoneRecord::FlagFiles, ZoneRecord::FlagDevice, ZoneRecord::FlagStream,
                        ZoneRecord::FlagSound, ZoneRecord::FlagAnnouncement};
constexpr int kSourceTabs = static_cast<int>(std::size(kSources));

}  // namespace

QStringList codecNames() {
    return {QStringLiteral("MP3"), QStringLiteral("G722"), QStringLiteral("PCMU"), QStringLiteral("PCMA")};
}

int codecForIndex(int index) {
    // Any index out of range, including -1 from a combo with nothing selected, gives -1. Example:
    // index 1 gives 9.
    return index >= 0 && index < 4 ? kCodecs[index] : -1;
}

int indexForCodec(int codec) {
    // Linear search over the four entries: indexForCodec(8) returns 3, and a value not in the
    // table returns -1.
    for (int i = 0; i < 4; ++i) {
        if (kCodecs[i] == codec) {
            return i;
        }
    }
    return -1;
}

QStringList sourceNames() {
    return {QStringLiteral("Audio Medias"), QStringLiteral("Audio Source"), QStringLiteral("Live Radio"),
            QStringLiteral("Bell Ringing"), QStringLiteral("Announcement")};
}

int sourceFlagForTab(int tab) {
    // An out-of-range tab gives 0, so formFlags and withSource then add no source bit.
    return tab >= 0 && tab < kSourceTabs ? kSources[tab] : 0;
}

int tabForFlags(int flags) {
    for (int tab = 0; tab < kSourceTabs; ++tab) {
        // Flags with several source bits pick the earliest tab: FlagDevice | FlagSound gives tab
        // 1.
        if (flags & kSources[tab]) {
            return tab;
        }
    }
    // With no source bit the first tab is shown, the same tab as a zone with files.
    return 0;
}

int formFlags(int storedFlags, int tab) {
    // Every stored bit except scheduler and SIP trunk is dropped before the tab's bit is added, so
    // no stale source bit of stored survives.
    return (storedFlags & (ZoneRecord::FlagScheduler | ZoneRecord::FlagSipTrunk)) | sourceFlagForTab(tab);
}

int withSource(int storedFlags, int tab) {
    // Clears every bit in ZoneRules::kSourceMask and then ORs in the tab's one; bits outside the
    // mask are kept whatever they are.
    return (storedFlags & ~ZoneRules::kSourceMask) | sourceFlagForTab(tab);
}

bool formFieldsDiffer(const ZoneRecord& a, const ZoneRecord& b) {
    // Flags are compared in full, so a changed scheduler or SIP trunk bit counts here too; the SIP
    // account fields are left to sipFieldsDiffer.
    return a.name != b.name || a.address != b.address || a.codec != b.codec || a.files != b.files ||
           a.filesLoops != b.filesLoops || a.deviceId != b.deviceId || a.deviceName != b.deviceName ||
           a.deviceType != b.deviceType || a.streamUrl != b.streamUrl || a.soundPath != b.soundPath ||
           a.soundLoopType != b.soundLoopType || a.soundDuration != b.soundDuration ||
           a.soundLoops != b.soundLoops || a.flags != b.flags || a.talkChime != b.talkChime ||
           a.announceText != b.announceText || a.announceVoice != b.announceVoice;
}

bool sipFieldsDiffer(const ZoneRecord& a, const ZoneRecord& b) {
    // Of the flags only the SIP trunk bit is compared, so other flag changes do not make the SIP
    // part differ.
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
    // Falls back to whichever of server and account is set, and shows the port only when both are.
    // Example: account 100, server pbx, port 5060 gives 100@pbx:5060.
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
    // Without an account there is no label at all; without a state the account text stands alone.
    if (account.isEmpty() || stateText.isEmpty()) {
        return account;
    }
    return QStringLiteral("%1 (%2)").arg(account, stateText);
}

QString schedulerLabelText(const ZoneRecord& zone) {
    if (!zone.hasFlag(ZoneRecord::FlagScheduler)) {
        return {};
    }
    // Counted before the branch so every repeat type reports the same event total.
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
            // Any other repeat type is treated as a single date: the date when valid, otherwise
            // the "Once only" text.
            when = zone.eventDate().isValid() ? zone.eventDate().toString(QStringLiteral("yyyy-MM-dd"))
                                              : translate("Once only");
    }
    // The two arg calls fill %1 with the repeat text and then %2 with the count, giving for
    // example "Weekly, 3 events".
    return translate("%1, %2 events").arg(when).arg(events);
}

}  // namespace ZoneFormRules
