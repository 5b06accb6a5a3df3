#include "media/TalkControl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cmath>
#include <limits>

#include "core/ZoneIdList.h"

namespace TalkControl {

namespace {

const QStringList kStartMembers = {QStringLiteral("type"),       QStringLiteral("codec"),
                                   QStringLiteral("sampleRate"), QStringLiteral("channels"),
                                   QStringLiteral("zones"),      QStringLiteral("chime"),
                                   QStringLiteral("takeOver")};

Message invalid(const QString& error) {
    Message m;
    m.error = error;
    return m;
}

// A JSON number that is a whole number within [low, high].
bool wholeNumber(const QJsonValue& value, double low, double high, int* out) {
    if (!value.isDouble()) {
        return false;
    }
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < low || d > high) {
        return false;
    }
    *out = static_cast<int>(d);
    return true;
}

QString unknownMember(const QJsonObject& object, const QStringList& allowed) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!allowed.contains(it.key())) {
            return it.key();
        }
    }
    return QString();
}

bool plainFileName(const QString& name) {
    if (name.isEmpty() || name.size() > kMaxChimeNameLength || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

QString parseFormat(const QJsonObject& object, TalkFrame::Format* format) {
    const QString codec = object.value(QStringLiteral("codec")).toString();
    if (codec == QLatin1String("opus")) {
        format->codec = TalkFrame::Codec::Opus;
    } else if (codec == QLatin1String("pcm")) {
        format->codec = TalkFrame::Codec::Pcm;
    } else {
        return QStringLiteral("\"codec\" must be \"opus\" or \"pcm\"");
    }
    if (!wholeNumber(object.value(QStringLiteral("sampleRate")), 1, 1000000, &format->sampleRate)) {
        return QStringLiteral("\"sampleRate\" must be a whole number of hertz");
    }
    if (!wholeNumber(object.value(QStringLiteral("channels")), 1, 2, &format->channels)) {
        return QStringLiteral("\"channels\" must be 1 or 2");
    }
    if (!format->isValid()) {
        return format->codec == TalkFrame::Codec::Opus
                   ? QStringLiteral("\"sampleRate\" must be 48000 for Opus")
                   : QStringLiteral(
                         "\"sampleRate\" must be 8000, 16000, 24000, 32000, 44100 or 48000 for PCM");
    }
    return QString();
}

QString parseZones(const QJsonValue& value, QList<int>* zones) {
    if (!value.isArray() || value.toArray().isEmpty()) {
        return QStringLiteral("\"zones\" must be a list of zone ids");
    }
    const QJsonArray array = value.toArray();
    if (array.size() > kMaxZones) {
        return QStringLiteral("\"zones\" names more than %1 zones").arg(kMaxZones);
    }
    QSet<int> seen;
    for (const QJsonValue& entry : array) {
        int id = -1;
        if (!wholeNumber(entry, 0, std::numeric_limits<int>::max(), &id)) {
            return QStringLiteral("\"zones\" must hold zone ids (whole numbers, 0 or more)");
        }
        if (seen.contains(id)) {
            return QStringLiteral("\"zones\" names zone %1 twice").arg(id);
        }
        seen.insert(id);
        zones->append(id);
    }
    return QString();
}

QString parseChime(const QJsonValue& value, StartRequest* start) {
    if (value.isUndefined() || value.isNull() || (value.isBool() && !value.toBool())) {
        start->chime = ChimeMode::None;
    } else if (value.isBool()) {
        start->chime = ChimeMode::ZoneDefault;
    } else if (value.isString() && plainFileName(value.toString())) {
        start->chime = ChimeMode::Named;
        start->chimeName = value.toString();
    } else {
        return QStringLiteral("\"chime\" must be true, false or the file name of a bell sound");
    }
    return QString();
}

Message parseStart(const QJsonObject& object) {
    const QString unknown = unknownMember(object, kStartMembers);
    if (!unknown.isEmpty()) {
        return invalid(QStringLiteral("unknown member \"%1\"").arg(unknown.left(40)));
    }
    Message m;
    m.type = Message::Type::Start;
    QString error = parseFormat(object, &m.start.format);
    if (error.isEmpty()) {
        error = parseZones(object.value(QStringLiteral("zones")), &m.start.zones);
    }
    if (error.isEmpty()) {
        error = parseChime(object.value(QStringLiteral("chime")), &m.start);
    }
    const QJsonValue takeOver = object.value(QStringLiteral("takeOver"));
    if (error.isEmpty() && !takeOver.isUndefined() && !takeOver.isBool()) {
        error = QStringLiteral("\"takeOver\" must be true or false");
    }
    if (!error.isEmpty()) {
        return invalid(error);
    }
    m.start.takeOver = takeOver.toBool(false);
    return m;
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

double rounded(float value) {
    return std::round(std::max(0.0f, value) * 1000.0) / 1000.0;
}

}  // namespace

Message parse(const QByteArray& text) {
    if (text.size() > kMaxMessageBytes) {
        return invalid(QStringLiteral("message longer than %1 bytes").arg(kMaxMessageBytes));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return invalid(QStringLiteral("not a JSON object"));
    }
    const QJsonObject object = document.object();
    const QString type = object.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("start")) {
        return parseStart(object);
    }
    if (type == QLatin1String("stop")) {
        if (object.size() != 1) {
            return invalid(QStringLiteral("\"stop\" takes no other members"));
        }
        Message m;
        m.type = Message::Type::Stop;
        return m;
    }
    return invalid(QStringLiteral("\"type\" must be \"start\" or \"stop\""));
}

const char* codecName(TalkFrame::Codec codec) {
    return codec == TalkFrame::Codec::Opus ? "opus" : "pcm";
}

const char* refusalName(RefusalReason reason) {
    switch (reason) {
        case RefusalReason::BadRequest:
            return "bad-request";
        case RefusalReason::UnknownZone:
            return "unknown-zone";
        case RefusalReason::Busy:
            return "busy";
        case RefusalReason::Forbidden:
            return "forbidden";
        case RefusalReason::Unavailable:
            return "unavailable";
    }
    return "unavailable";
}

const char* endName(EndReason reason) {
    switch (reason) {
        case EndReason::Stopped:
            return "stopped";
        case EndReason::Quiet:
            return "quiet";
        case EndReason::Closed:
            return "closed";
        case EndReason::TakenOver:
            return "taken-over";
        case EndReason::ZoneStopped:
            return "zone-stopped";
        case EndReason::Error:
            return "error";
    }
    return "error";
}

QByteArray accepted(const QList<int>& zones, const TalkFrame::Format& format, int bufferMs, int chimeMs) {
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("accepted")},
                       {QStringLiteral("zones"), zoneIdArray(zones)},
                       {QStringLiteral("codec"), QString::fromLatin1(codecName(format.codec))},
                       {QStringLiteral("sampleRate"), format.sampleRate},
                       {QStringLiteral("channels"), format.channels},
                       {QStringLiteral("frameMs"), TalkFrame::kFrameMs},
                       {QStringLiteral("bufferMs"), bufferMs},
                       {QStringLiteral("chimeMs"), chimeMs}};
    return compact(object);
}

QByteArray refused(RefusalReason reason, const QString& message, const QList<int>& zones, bool canTakeOver) {
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("refused")},
                       {QStringLiteral("reason"), QString::fromLatin1(refusalName(reason))},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("zones"), zoneIdArray(zones)},
                       {QStringLiteral("canTakeOver"), canTakeOver}};
    return compact(object);
}

QByteArray level(const AudioLevel& level) {
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("level")},
                       {QStringLiteral("peak"), level.known() ? rounded(level.peak) : 0.0},
                       {QStringLiteral("rms"), level.known() ? rounded(level.rms) : 0.0}};
    return compact(object);
}

QByteArray ended(EndReason reason, const QString& message) {
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("ended")},
                       {QStringLiteral("reason"), QString::fromLatin1(endName(reason))},
                       {QStringLiteral("message"), message}};
    return compact(object);
}

}  // namespace TalkControl
