#pragma once
// Between the zone forms and the stored zone record: codec and source choices, which fields a form
// owns, and the texts of the scheduler and SIP labels. The checks themselves are zones/ZoneRules.
// Any thread (plain values).

#include <QList>
#include <QString>
#include <QStringList>

#include "zones/ZoneRecord.h"

namespace ZoneFormRules {

// Codec combo items in order ("MP3", "G722", "PCMU", "PCMA") and the codec each stores.
QStringList codecNames();
int codecForIndex(int index);  // -1 when nothing is selected
int indexForCodec(int codec);  // -1 for a codec the combo does not offer

// Source tabs in order ("Audio Medias", "Audio Source", "Live Radio", "Bell Ringing", "Announcement")
// and their bits.
QStringList sourceNames();
int sourceFlagForTab(int tab);
// The tab of the zone's active source (first of files, device, stream, sound, announcement), 0 when
// none is set.
int tabForFlags(int flags);
// Keeps the scheduler and SIP trunk bits of stored and sets the one source bit of the tab (a new
// zone).
int formFlags(int storedFlags, int tab);
// Replaces the source bits of stored by the tab's one; every other bit stays (a stored zone whose
// source the user chose).
int withSource(int storedFlags, int tab);

// True when a and b differ in a field that the zone form sets.
bool formFieldsDiffer(const ZoneRecord& a, const ZoneRecord& b);
// True when the SIP trunk bit or one of the ten SIP fields differ.
bool sipFieldsDiffer(const ZoneRecord& a, const ZoneRecord& b);

// "Register Success" (2), "Registering" (1), "Register Failure" (4), otherwise empty (untranslated).
QString registrationStateText(int state);
// "account@server:port", "account@server", "server", "account" or empty.
QString sipAccountText(const ZoneRecord& zone);
// The SIP label: account text and, when there is a state, the state in brackets.
QString sipLabelText(const ZoneRecord& zone, const QString& stateText);
// A short description of the schedule for the scheduler label, empty when it is off.
QString schedulerLabelText(const ZoneRecord& zone);

}  // namespace ZoneFormRules
