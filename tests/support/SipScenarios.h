#pragma once
// sipp scenarios of a caller (an INVITE offering PCMU) for the SIP trunk tests: a call that is answered,
// plays a pcap and hangs up, and a call that must be refused with a status.

#include <QString>

namespace qamtest {

// A call that is answered, plays pcap for ms and hangs up.
QString answeredCall(const QString& requestUser, const QString& toUri, const QString& pcap, int ms);
// A call that must be refused with status (no ringing, no answer).
QString refusedCall(const QString& requestUser, const QString& toUri, int status,
                    const QString& viaParameters = QString());
// Writes seconds of a PCMU tone at frequency as a pcap for sipp's play_pcap_audio into dir; empty
// when sox fails.
QString writeTonePcap(const QString& dir, double frequency, int seconds);

}  // namespace qamtest
