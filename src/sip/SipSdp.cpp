#include "sip/SipSdp.h"

#include <belle-sip/belle-sdp.h>
#include <belle-sip/belle-sip.h>

#include <QStringList>
#include <mutex>

#include "core/RDLog.h"
#include "sip/SipStack.h"

namespace {

// Media lines beyond this many formats are cut: a datagram cannot describe more in earnest.
constexpr int kMaxFormats = 256;

// The parser's grammar is shared by the whole process and loaded on first use.
std::mutex& parserLock() {
    static std::mutex lock;
    return lock;
}

// Owns one reference to a belle-sip object.
template <typename T>
class Ref {
public:
    explicit Ref(T* object) : m_object(object) {
        if (m_object) {
            belle_sip_object_ref(m_object);
        }
    }
    ~Ref() {
        if (m_object) {
            belle_sip_object_unref(m_object);
        }
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* get() const { return m_object; }

private:
    T* m_object;
};

// Line ends as the grammar wants them: a bare LF becomes CRLF, and the last line is ended (the
// parser drops an unended last line).
QByteArray withCrlfLines(const QByteArray& body) {
    QByteArray out;
    out.reserve(body.size() + 64);
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) {
            out += '\r';
        }
        out += body[i];
    }
    if (!out.endsWith("\r\n")) {
        out += "\r\n";
    }
    return out;
}

// Lines of text that start with key and '='.
int countLines(const QByteArray& text, char key) {
    int count = 0;
    for (qsizetype start = 0; start < text.size();) {
        if (start + 1 < text.size() && text[start] == key && text[start + 1] == '=') {
            ++count;
        }
        const qsizetype end = text.indexOf('\n', start);
        if (end < 0) {
            break;
        }
        start = end + 1;
    }
    return count;
}

QString text(const char* value) {
    return value ? QString::fromUtf8(value) : QString();
}

QString connectionAddress(const belle_sdp_connection_t* connection) {
    return connection ? text(belle_sdp_connection_get_address(connection)) : QString();
}

// The attributes of a list as name and value (value empty for flags).
QList<QPair<QString, QString>> attributesOf(const belle_sip_list_t* list) {
    QList<QPair<QString, QString>> attributes;
    for (const belle_sip_list_t* item = list; item; item = item->next) {
        auto* attribute = static_cast<belle_sdp_attribute_t*>(item->data);
        const QString value =
            belle_sdp_attribute_has_value(attribute) ? text(belle_sdp_attribute_get_value(attribute)) : QString();
        attributes.append(qMakePair(text(belle_sdp_attribute_get_name(attribute)), value));
    }
    return attributes;
}

SipSdpMedia mediaOf(const belle_sdp_media_description_t* description) {
    SipSdpMedia media;
    const belle_sdp_media_t* line = belle_sdp_media_description_get_media(description);
    media.type = text(belle_sdp_media_get_media_type(line));
    const int port = belle_sdp_media_get_media_port(line);
    media.port = port > 0 && port <= 65535 ? port : 0;
    media.proto = text(belle_sdp_media_get_protocol(line)).left(64);
    for (const belle_sip_list_t* item = belle_sdp_media_get_media_formats(line);
         item && media.offeredFormats.size() < kMaxFormats; item = item->next) {
        const int type = static_cast<int>(reinterpret_cast<intptr_t>(item->data));
        media.offeredFormats.append(type);
        if (type >= 0 && type <= 127) {
            media.formats.append(type);
        }
    }
    media.connection = connectionAddress(belle_sdp_media_description_get_connection(description));
    media.attributes = attributesOf(belle_sdp_media_description_get_attributes(description));
    return media;
}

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

QString sanitised(const QString& token) {
    QString out;
    for (const QChar c : token) {
        if (c.unicode() > 0x20 && c.unicode() < 0x7F) {
            out += c;
        }
    }
    return out;
}

// v=, o=, s=, c= and t= of our answers.
belle_sdp_session_description_t* newSession(const QString& localAddress) {
    const QByteArray address = localAddress.toLatin1();
    const char* family = localAddress.contains(':') ? "IP6" : "IP4";
    belle_sdp_session_description_t* session = belle_sdp_session_description_new();
    belle_sdp_session_description_set_version(session, belle_sdp_version_create(0));
    belle_sdp_session_description_set_origin(session,
                                             belle_sdp_origin_create("vorn", 0, 0, "IN", family, address.constData()));
    belle_sdp_session_description_set_session_name(session, belle_sdp_session_name_create("conversation"));
    belle_sdp_session_description_set_connection(session,
                                                 belle_sdp_connection_create("IN", family, address.constData()));
    belle_sdp_session_description_set_time_description(session, belle_sdp_time_description_create(0, 0));
    return session;
}

void addAttribute(belle_sdp_media_description_t* media, const char* name, const QByteArray& value) {
    belle_sdp_media_description_add_attribute(media,
                                              belle_sdp_attribute_create(name, value.isNull() ? nullptr : value.constData()));
}

// An m= section with one rtpmap (and fmtp, when set) per payload. Channels are written from two up,
// or always when withChannels (video answers carry them as they were).
belle_sdp_media_description_t* newMedia(const char* type, int port, const SipPayloadList& payloads,
                                        bool withChannels) {
    belle_sip_list_t* formats = nullptr;
    for (int i = 0; i < payloads.count(); ++i) {
        formats = belle_sip_list_append(formats, reinterpret_cast<void*>(intptr_t(payloads.at(i)->payloadType())));
    }
    belle_sdp_media_description_t* media = belle_sdp_media_description_create(type, port, 1, "RTP/AVP", formats);
    for (int i = 0; i < payloads.count(); ++i) {
        const SipPayload* p = payloads.at(i);
        QByteArray rtpmap =
            QByteArray::number(p->payloadType()) + " " + p->name().toUtf8() + "/" + QByteArray::number(p->clockRate());
        if (withChannels || p->channels() >= 2) {
            rtpmap += "/" + QByteArray::number(p->channels());
        }
        addAttribute(media, "rtpmap", rtpmap);
        if (!p->fmtp().isEmpty()) {
            addAttribute(media, "fmtp", QByteArray::number(p->payloadType()) + " " + p->fmtp().toUtf8());
        }
    }
    return media;
}

// A refused copy of an offered line: same type, protocol and formats, port 0.
belle_sdp_media_description_t* refusedMedia(const SipSdpMedia& offered) {
    const QString type = sanitised(offered.type).isEmpty() ? QStringLiteral("unknown") : sanitised(offered.type);
    const QString proto = sanitised(offered.proto).isEmpty() ? QStringLiteral("RTP/AVP") : sanitised(offered.proto);
    belle_sip_list_t* formats = nullptr;
    for (int format : offered.offeredFormats) {
        formats = belle_sip_list_append(formats, reinterpret_cast<void*>(intptr_t(format)));
    }
    if (!formats) {
        formats = belle_sip_list_append(formats, reinterpret_cast<void*>(intptr_t(0)));
    }
    return belle_sdp_media_description_create(type.toLatin1().constData(), 0, 1, proto.toLatin1().constData(),
                                              formats);
}

QByteArray written(belle_sdp_session_description_t* session) {
    Ref<belle_sdp_session_description_t> owned(session);
    char* raw = belle_sip_object_to_string(session);
    QByteArray out(raw ? raw : "");
    belle_sip_free(raw);
    return out;
}

}  // namespace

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

bool parse(const QByteArray& body, SipSdpSession& session) {
    session = SipSdpSession();
    if (!body.startsWith("v=")) {
        return false;  // not SDP at all: no need to ask the parser (nor to log its complaint)
    }
    const QByteArray input = withCrlfLines(body);
    SipStack::routeLibraryLogs();
    SipObjectPool pool;
    belle_sdp_session_description_t* parsed = nullptr;
    {
        std::lock_guard<std::mutex> guard(parserLock());
        parsed = belle_sdp_session_description_parse(input.constData());
    }
    Ref<belle_sdp_session_description_t> description(parsed);
    if (!parsed) {
        RDLOG("sdp: not a session description (%d bytes)\n", int(body.size()));
        return false;
    }
    session.connection = connectionAddress(belle_sdp_session_description_get_connection(parsed));
    int attributes = belle_sip_list_size(belle_sdp_session_description_get_attributes(parsed));
    for (const belle_sip_list_t* item = belle_sdp_session_description_get_media_descriptions(parsed); item;
         item = item->next) {
        auto* media = static_cast<const belle_sdp_media_description_t*>(item->data);
        session.media.append(mediaOf(media));
        attributes += belle_sip_list_size(belle_sdp_media_description_get_attributes(media));
    }
    // The parser keeps what it read before a line it cannot read: refuse rather than answer a part.
    const int mediaLines = countLines(input, 'm');
    const int attributeLines = countLines(input, 'a');
    if (session.media.size() != mediaLines || attributes != attributeLines) {
        RDLOG("sdp: unreadable line (read %d of %d media and %d of %d attribute lines)\n",
              int(session.media.size()), mediaLines, attributes, attributeLines);
        session = SipSdpSession();
        return false;
    }
    return true;
}

const SipSdpMedia* activeAudio(const SipSdpSession& offer) {
    for (const SipSdpMedia& entry : offer.media) {
        if (entry.type.compare("audio", Qt::CaseInsensitive) == 0 && entry.port > 0) {
            return &entry;
        }
    }
    return nullptr;
}

QByteArray buildAnswerFor(const SipSdpSession& offer, const QString& localAddress, int audioPort,
                          const SipPayloadList& audio, const QString& direction) {
    SipObjectPool pool;
    belle_sdp_session_description_t* session = newSession(localAddress);
    const SipSdpMedia* ours = audio.isEmpty() ? nullptr : activeAudio(offer);
    for (const SipSdpMedia& entry : offer.media) {
        if (&entry == ours) {
            belle_sdp_media_description_t* media = newMedia("audio", audioPort, audio, false);
            if (!direction.isEmpty()) {
                addAttribute(media, direction.toLatin1().constData(), QByteArray());
            }
            belle_sdp_session_description_add_media_description(session, media);
        } else {
            belle_sdp_session_description_add_media_description(session, refusedMedia(entry));
        }
    }
    return written(session);
}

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

QByteArray buildAnswer(const QString& localAddress, int audioPort, const SipPayloadList& audio, int videoPort,
                       const SipPayloadList& video) {
    SipObjectPool pool;
    belle_sdp_session_description_t* session = newSession(localAddress);
    if (!audio.isEmpty()) {
        belle_sdp_session_description_add_media_description(session, newMedia("audio", audioPort, audio, false));
    }
    if (!video.isEmpty()) {
        belle_sdp_session_description_add_media_description(session, newMedia("video", videoPort, video, true));
    }
    return written(session);
}

}  // namespace SipSdp
