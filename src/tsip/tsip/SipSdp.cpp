/*
 * Reads SDP bodies into a SipSdpSession and writes SDP answers. parse takes one key=value line at
 * a time and needs v= first; m= opens a media entry, and c= and a= attach to the latest one.
 * payloadsOf turns one media entry into a SipPayloadList, filled from its rtpmap and fmtp
 * attributes. buildAnswerFor answers an offer line for line, accepting only the first live audio
 * media and refusing the rest with port 0. buildAnswer writes a fresh description from local
 * payload lists.
 */
#include "SipSdp.h"

#include <QStringList>

namespace {

// Media lines beyond this many formats are cut: a datagram cannot describe more in earnest.
constexpr int kMaxFormats = 256;

QString connectionAddress(const QString& value) {
    // "IN IP4 192.0.2.1[/ttl]"
    const QStringList parts = value.split(' ', Qt::SkipEmptyParts);
    if (parts.size() < 3) {
        return QString();
    }
    return parts[2].section('/', 0, 0);
}

// The port keeps only what precedes '/', and a non-numeric one becomes 0. formatText keeps the raw
// tokens for echoing in a refusal, while formats keeps only whole numbers 0 to 127: "audio 4000
// RTP/AVP 0 8 foo 200" gives formats [0, 8].
SipSdpMedia parseMediaLine(const QString& value) {
    SipSdpMedia media;
    const QStringList parts = value.split(' ', Qt::SkipEmptyParts);
    if (!parts.isEmpty()) {
        media.type = parts[0];
    }
    if (parts.size() > 1) {
        bool ok = false;
        const int port = parts[1].section('/', 0, 0).toInt(&ok);
        media.port = ok ? port : 0;
    }
    media.proto = parts.value(2).left(64);
    media.formatText = parts.mid(3, kMaxFormats).join(' ').left(1024);
    for (int i = 3; i < parts.size() && media.formats.size() < kMaxFormats; ++i) {
        bool ok = false;
        const int type = parts[i].toInt(&ok);
        if (ok && type >= 0 && type <= 127) {
            media.formats.append(type);
        }
    }
    return media;
}

// Only types already listed on the m= line are filled; others are ignored. A missing rate or
// channel count reads as 0, and a payload whose isAudio() holds gets 1 channel when none is given,
// so "96 opus/48000" gives opus, 48000, 1.
void applyRtpmap(SipPayloadList& list, const QString& value) {
    const int space = value.indexOf(' ');
    if (space <= 0) {
        return;
    }
    bool ok = false;
    const int type = value.left(space).toInt(&ok);
    SipPayload* payload = ok ? list.findType(type) : nullptr;
    if (!payload) {
        return;
    }
    const QStringList parts = value.mid(space + 1).trimmed().split('/');
    const QString name = parts.value(0).left(127);
    const int clockRate = parts.value(1).toInt();
    int channels = parts.value(2).toInt();
    payload->setName(name);
    payload->setClockRate(clockRate);
    if (payload->isAudio() && channels <= 0) {
        channels = 1;
    }
    payload->setChannels(channels);
}

void applyFmtp(SipPayloadList& list, const QString& value) {
    const int space = value.indexOf(' ');
    if (space <= 0) {
        return;
    }
    bool ok = false;
    const int type = value.left(space).toInt(&ok);
    if (SipPayload* payload = ok ? list.findType(type) : nullptr) {
        payload->setFmtp(value.mid(space + 1).left(255));
    }
}

}  // namespace

// Matches the type without case and ignores the port; the pointer stays valid only while media is
// unchanged.
const SipSdpMedia* SipSdpSession::firstMedia(const QString& type) const {
    for (const SipSdpMedia& entry : media) {
        if (entry.type.compare(type, Qt::CaseInsensitive) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

QString SipSdpSession::connectionOf(const SipSdpMedia& entry) const {
    return entry.connection.isEmpty() ? connection : entry.connection;
}

namespace SipSdp {

// Lines may end in LF or CRLF, since each is trimmed. Returns false when the first non-blank line
// is not v= or there is no such line; later malformed lines are skipped. session is reset first,
// and a failure leaves it empty.
bool parse(const QByteArray& body, SipSdpSession& session) {
    session = SipSdpSession();
    const QList<QByteArray> lines = body.split('\n');
    bool first = true;
    for (QByteArray raw : lines) {
        raw = raw.trimmed();
        if (raw.isEmpty()) {
            continue;
        }
        if (raw.size() < 2 || raw[1] != '=') {
            if (first) {
                return false;
            }
            continue;  // a stray line is skipped, the rest still counts
        }
        const char key = raw[0];
        const QString value = QString::fromUtf8(raw.mid(2));
        if (first && key != 'v') {
            return false;
        }
        first = false;
        // Before any m= the address is the session's; after one it belongs to the latest media.
        if (key == 'c') {
            (session.media.isEmpty() ? session.connection : session.media.last().connection) =
                connectionAddress(value);
        } else if (key == 'm') {
            session.media.append(parseMediaLine(value));
        } else if (key == 'a' && !session.media.isEmpty()) {
            const int colon = value.indexOf(':');
            session.media.last().attributes.append(
                colon < 0 ? qMakePair(value, QString()) : qMakePair(value.left(colon), value.mid(colon + 1)));
        }
    }
    return !first;
}

namespace {

QByteArray audioSection(int audioPort, const SipPayloadList& audio) {
    QByteArray sdp = "m=audio " + QByteArray::number(audioPort) + " RTP/AVP";
    for (int i = 0; i < audio.count(); ++i) {
        sdp += " " + QByteArray::number(audio.at(i)->payloadType());
    }
    sdp += "\r\n";
    for (int i = 0; i < audio.count(); ++i) {
        const SipPayload* p = audio.at(i);
        sdp += "a=rtpmap:" + QByteArray::number(p->payloadType()) + " " + p->name().toUtf8() + "/" +
               QByteArray::number(p->clockRate());
        // The channel count is written only from 2 up, so mono reads "a=rtpmap:0 PCMU/8000".
        if (p->channels() >= 2) {
            sdp += "/" + QByteArray::number(p->channels());
        }
        sdp += "\r\n";
        if (!p->fmtp().isEmpty()) {
            sdp += "a=fmtp:" + QByteArray::number(p->payloadType()) + " " + p->fmtp().toUtf8() + "\r\n";
        }
    }
    return sdp;
}

// Keeps only 0x21 to 0x7E, so offer text cannot add spaces or line breaks to an answer line.
QString sanitised(const QString& token) {
    QString out;
    for (const QChar c : token) {
        if (c.unicode() > 0x20 && c.unicode() < 0x7F) {
            out += c;
        }
    }
    return out;
}

}  // namespace

const SipSdpMedia* activeAudio(const SipSdpSession& offer) {
    for (const SipSdpMedia& entry : offer.media) {
        if (entry.type.compare("audio", Qt::CaseInsensitive) == 0 && entry.port > 0) {
            return &entry;
        }
    }
    return nullptr;
}

// With no local audio payloads, ours stays null and every offered line is refused. The matched
// entry gets the local port, the payloads and an optional a=<direction>; all others are echoed
// with port 0, in the offer's order.
QByteArray buildAnswerFor(const SipSdpSession& offer, const QString& localAddress, int audioPort,
                          const SipPayloadList& audio, const QString& direction) {
    const QByteArray address = localAddress.toLatin1();
    QByteArray sdp =
        "v=0\r\no=vorn 0 0 IN IP4 " + address + "\r\ns=conversation\r\nc=IN IP4 " + address + "\r\nt=0 0\r\n";
    const SipSdpMedia* ours = audio.isEmpty() ? nullptr : activeAudio(offer);
    for (const SipSdpMedia& entry : offer.media) {
        if (&entry == ours) {
            sdp += audioSection(audioPort, audio);
            if (!direction.isEmpty()) {
                sdp += "a=" + direction.toLatin1() + "\r\n";
            }
            continue;
        }
        // Refused: same type, protocol and formats, port 0 (text from the offer, cleaned of controls).
        const QString type =
            sanitised(entry.type).isEmpty() ? QStringLiteral("unknown") : sanitised(entry.type);
        const QString proto =
            sanitised(entry.proto).isEmpty() ? QStringLiteral("RTP/AVP") : sanitised(entry.proto);
        QStringList formats;
        for (const QString& format : entry.formatText.split(' ', Qt::SkipEmptyParts)) {
            formats << sanitised(format);
        }
        // Tokens made only of removed characters are dropped; with none left, the format list is
        // written as "0".
        formats.removeAll(QString());
        sdp += "m=" + type.toLatin1() + " 0 " + proto.toLatin1() + " " +
               (formats.isEmpty() ? QByteArray("0") : formats.join(' ').toLatin1()) + "\r\n";
    }
    return sdp;
}

// Payloads are made from the m= formats first, because applyRtpmap and applyFmtp only fill
// payloads that already exist.
SipPayloadList payloadsOf(const SipSdpMedia& media) {
    SipPayloadList list;
    for (int type : media.formats) {
        SipPayload payload;
        payload.setPayloadType(type);
        list.append(payload);
    }
    for (const auto& attribute : media.attributes) {
        if (attribute.first.compare("rtpmap", Qt::CaseInsensitive) == 0) {
            applyRtpmap(list, attribute.second);
        } else if (attribute.first.compare("fmtp", Qt::CaseInsensitive) == 0) {
            applyFmtp(list, attribute.second);
        }
    }
    for (int i = 0; i < list.count(); ++i) {
        SipPayload* payload = list.at(i);
        // Static types 0 and 8 may come without an rtpmap; they get PCMU or PCMA and, when the
        // rate or channels are missing, 8000 Hz mono.
        if (payload->payloadType() != 0 && payload->payloadType() != 8) {
            continue;
        }
        if (payload->name().isEmpty()) {
            payload->setName(payload->payloadType() == 0 ? QStringLiteral("PCMU") : QStringLiteral("PCMA"));
        }
        if (payload->clockRate() <= 0 || payload->channels() <= 0) {
            payload->setClockRate(8000);
            payload->setChannels(1);
        }
    }
    return list;
}

// Unlike audioSection, video rtpmaps always carry the channel count; an empty list leaves its m=
// line out.
QByteArray buildAnswer(const QString& localAddress, int audioPort, const SipPayloadList& audio, int videoPort,
                       const SipPayloadList& video) {
    QByteArray sdp;
    const QByteArray address = localAddress.toLatin1();
    sdp +=
        "v=0\r\no=vorn 0 0 IN IP4 " + address + "\r\ns=conversation\r\nc=IN IP4 " + address + "\r\nt=0 0\r\n";
    if (!audio.isEmpty()) {
        sdp += audioSection(audioPort, audio);
    }
    if (!video.isEmpty()) {
        sdp += "m=video " + QByteArray::number(videoPort) + " RTP/AVP";
        for (int i = 0; i < video.count(); ++i) {
            sdp += " " + QByteArray::number(video.at(i)->payloadType());
        }
        sdp += "\r\n";
        for (int i = 0; i < video.count(); ++i) {
            const SipPayload* p = video.at(i);
            sdp += "a=rtpmap:" + QByteArray::number(p->payloadType()) + " " + p->name().toUtf8() + "/" +
                   QByteArray::number(p->clockRate()) + "/" + QByteArray::number(p->channels()) + "\r\n";
            if (!p->fmtp().isEmpty()) {
                sdp += "a=fmtp:" + QByteArray::number(p->payloadType()) + " " + p->fmtp().toUtf8() + "\r\n";
            }
        }
    }
    return sdp;
}

}  // namespace SipSdp
