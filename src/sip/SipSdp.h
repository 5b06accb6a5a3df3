#pragma once
// The few SDP lines a call needs: connection addresses, media lines with their formats and
// attributes, and the answer this user agent sends. Read and written with belle-sdp; these plain
// structures keep its types out of the callers. Any thread.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include "sip/SipPayload.h"

struct SipSdpMedia {
    QString type;                               // "audio", "video", ...
    int port = 0;                               // 0 when absent or outside 1..65535
    QString proto;                              // "RTP/AVP", ...
    QList<int> offeredFormats;                  // every format as read, for a refusal
    QList<int> formats;                         // the payload types (0..127) of the m= line, in order
    QString connection;                         // this media's own c= address, if any
    QList<QPair<QString, QString>> attributes;  // a=name:value (value empty for flags)
};

struct SipSdpSession {
    QString connection;  // session-level c= address
    QList<SipSdpMedia> media;

    // First media line of this type, or null.
    const SipSdpMedia* firstMedia(const QString& type) const;
    // The media's c= address, else the session's.
    QString connectionOf(const SipSdpMedia& media) const;
};

namespace SipSdp {

// False when body is not an SDP session description, or when the parser stops before its last media
// or attribute line (an answer built from the part before the fault would drop offered lines).
// Bare line feeds count as line ends.
bool parse(const QByteArray& body, SipSdpSession& session);
// One payload per format of the media line, named and completed from its rtpmap and fmtp lines.
SipPayloadList payloadsOf(const SipSdpMedia& media);
// The answer: the session lines with the local address, then an audio and a video m= section for
// non-empty lists.
QByteArray buildAnswer(const QString& localAddress, int audioPort, const SipPayloadList& audio, int videoPort,
                       const SipPayloadList& video);
// The answer to offer: one m= line for each offered one, in order. The first audio line with a port
// gets our audio (with direction, when given, as its attribute); every other line is refused with
// port 0.
QByteArray buildAnswerFor(const SipSdpSession& offer, const QString& localAddress, int audioPort,
                          const SipPayloadList& audio, const QString& direction = QString());
// The first audio line with a non-zero port, or null.
const SipSdpMedia* activeAudio(const SipSdpSession& offer);

}  // namespace SipSdp
