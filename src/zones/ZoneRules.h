#pragma once
// The zone rules, in one place for the zone window, quorvactl and the web API: what keeps a zone
// from playing or its schedule from firing (refused), what is allowed but probably not meant
// (warned), and the address checks and questions of the zone editor.
// Any thread (plain values).

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include "zones/ZoneRecord.h"

namespace ZoneRules {

// The source bits ("Audio Medias", "Audio Source", "Live Radio", "Bell Ringing", "Announcement").
constexpr int kSourceMask = ZoneRecord::FlagFiles | ZoneRecord::FlagDevice | ZoneRecord::FlagStream |
                            ZoneRecord::FlagSound | ZoneRecord::FlagAnnouncement;

// The rules of one source kind (ZoneSourceRegistry's rows): the problems of a zone that plays it.
QStringList captureProblems(const ZoneRecord& zone);
QStringList announcementProblems(const ZoneRecord& zone);
QStringList sipCallProblems(const ZoneRecord& zone);

// Problems that would keep the zone from playing or its schedule from firing; empty when none.
// A zone with problems is not stored.
QStringList problems(const ZoneRecord& zone);
// What is wrong with one field's value, in the words quorvactl and the web API show; empty when it is
// fine. The talk chime is a plain file name of the bell sounds (empty: none); the announcement text
// is at most SpeechSynthesizer::kMaxTextCharacters characters; its voice is empty (the default) or
// one of the installed voices.
QString talkChimeProblem(const QString& fileName);
QString announceTextProblem(const QString& text);
QString announceVoiceProblem(const QString& voice);

// Things that are allowed but probably not meant (a one-time date in the past); empty when none.
QStringList warnings(const ZoneRecord& zone, const QDate& today);

// Full-width colons (and full stops) typed by East Asian input methods become ':' (and '.').
QString normaliseAddress(const QString& text);
// The text before the first ':' (all of it without one) is an IP address; the port is not checked.
bool isValidAddress(const QString& text);
// Reasons to ask before saving zone beside others: a port that is not an even number from 2 to
// 65534 (RTCP takes the next port), or another zone sending to the same group and port. In the
// language of the language tables.
QStringList addressQuestions(const ZoneRecord& zone, const QList<ZoneRecord>& others);

}  // namespace ZoneRules
