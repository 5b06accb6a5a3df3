#include "WebTestBackend.h"

#include <arpa/inet.h>
#include <QDateTime>
#include <QJsonArray>
#include <QTime>
#include <algorithm>
#include <cmath>

namespace {

// The record's columns this backend keeps: text or number, as the zone table has them.
const struct {
    const char* name;
    bool text;
} kColumns[] = {
    {"sortIndex", false},       {"name", true},           {"address", true},
    {"codec", false},           {"files", true},          {"filesLoops", false},
    {"deviceId", true},         {"deviceName", true},     {"deviceType", false},
    {"streamUrl", true},        {"sipServer", true},      {"sipPort", true},
    {"sipAccount", true},       {"sipAuthId", true},      {"sipPassword", true},
    {"sipName", true},          {"sipExpire", true},      {"sipProxyEnable", false},
    {"sipProxyServer", true},   {"sipProxyPort", true},   {"soundLoopType", false},
    {"soundPath", true},        {"soundDuration", false}, {"soundLoops", false},
    {"eventRepeatType", false}, {"eventRepeat", true},    {"eventTime", true},
    {"events", true},           {"flags", false},         {"talkChime", true},
    {"announceText", true},     {"announceVoice", true},
};

constexpr int kSourceMask = 0x1 | 0x2 | 0x4 | 0x8 | 0x2000;

QJsonObject emptyZone() {
    QJsonObject zone;
    for (const auto& column : kColumns) {
        zone.insert(column.name, column.text ? QJsonValue(QString()) : QJsonValue(0));
    }
    zone.insert("address", "239.255.0.0:6000");
    return zone;
}

QString lines(const QJsonValue& value, bool* ok) {
    *ok = value.isString() || value.isArray();
    if (value.isString()) {
        return value.toString();
    }
    QStringList list;
    for (const QJsonValue& line : value.toArray()) {
        *ok = *ok && line.isString();
        list << line.toString();
    }
    return list.join('\n');
}

}  // namespace

WebTestBackend::WebTestBackend(QString mediaDirectory, QString logFile)
    : m_mediaDirectory(std::move(mediaDirectory)), m_logFile(std::move(logFile)) {}

void WebTestBackend::addDemoZones(int count) {
    for (int i = 1; i <= count; ++i) {
        QJsonObject zone = emptyZone();
        zone.insert("name", QStringLiteral("Zone %1").arg(i));
        zone.insert("address", QStringLiteral("239.255.%1.%2:6000").arg(i / 200).arg(i % 200 + 1));
        zone.insert("codec", 14);
        zone.insert("flags", i % 3 == 0 ? 0x8 | 0x400 : 0x1);
        zone.insert("files", QStringLiteral("/srv/media/programme-%1.mp3").arg(i));
        zone.insert("soundPath", i % 3 == 0 ? QStringLiteral("/srv/media/bell.mp3") : QString());
        zone.insert("eventRepeatType", i % 3 == 0 ? 2 : 0);
        zone.insert("eventRepeat", i % 3 == 0 ? QStringLiteral("1;2;3;4;5") : QString());
        zone.insert("events", i % 3 == 0 ? QStringLiteral("0;08:00\n1;08:01") : QString());
        zone.insert("sipPassword", QStringLiteral("secret-%1").arg(i));
        zone.insert("id", m_nextId);
        zone.insert("sortIndex", m_nextId);
        m_zones.insert(m_nextId, zone);
        ++m_nextId;
    }
}

void WebTestBackend::post(std::function<void()> job) {
    m_jobs.post(std::move(job));
}

QJsonObject WebTestBackend::runState(int id) const {
    const bool running = m_startedMs.contains(id);
    const qint64 started = m_startedMs.value(id);
    return QJsonObject{
        {"running", running},
        {"mode", 0},
        {"kind", running ? 1 : 0},
        {"currentTrack", running ? 0 : -1},
        {"startedAt", running ? QDateTime::fromMSecsSinceEpoch(started).toString(Qt::ISODate) : ""}};
}

QString WebTestBackend::source(const QJsonObject& zone) {
    // What the real zones say they play: a stream's URL, else the playlist's first file.
    return zone.value("flags").toInt() & 0x4 ? zone.value("streamUrl").toString()
                                             : zone.value("files").toString().section('\n', 0, 0);
}

QJsonObject WebTestBackend::levels(int id) const {
    if (!m_startedMs.contains(id)) {
        return QJsonObject{{"peak", 0.0}, {"rms", 0.0}, {"levelKnown", false}, {"source", ""}};
    }
    // A level that swings between 0.1 and 0.9 every two seconds, different per zone.
    const double seconds = (QDateTime::currentMSecsSinceEpoch() - m_startedMs.value(id)) / 1000.0;
    const double peak = 0.5 + 0.4 * std::sin(seconds * M_PI + id);
    return QJsonObject{{"peak", peak},
                       {"rms", peak * 0.7},
                       {"levelKnown", true},
                       {"packetsSent", static_cast<qint64>(seconds * 50)},
                       {"sendErrors", 0},
                       {"sendFailing", false},
                       {"source", source(m_zones.value(id))}};
}

QJsonObject WebTestBackend::withState(const QJsonObject& zone) const {
    QJsonObject record = zone;
    record.insert("runState", runState(zone.value("id").toInt()));
    record.insert("levels", levels(zone.value("id").toInt()));
    return record;
}

QJsonArray WebTestBackend::zones() {
    QJsonArray list;
    for (const QJsonObject& zone : std::as_const(m_zones)) {
        list.append(withState(zone));
    }
    return list;
}

std::optional<QJsonObject> WebTestBackend::zone(int id) {
    if (!m_zones.contains(id)) {
        return std::nullopt;
    }
    return withState(m_zones.value(id));
}

QStringList WebTestBackend::problems(const QJsonObject& zone) {
    QStringList found;
    const QString address = zone.value("address").toString();
    const QString ip = address.section(':', 0, 0);
    bool portOk = false;
    const int port = address.section(':', 1).toInt(&portOk);
    in_addr parsed{};
    if (!address.contains(':') || !portOk || port < 1 || port > 65535 ||
        ::inet_pton(AF_INET, ip.toLatin1().constData(), &parsed) != 1) {
        found << QStringLiteral("address \"%1\" is not IPv4-ADDRESS:PORT").arg(address);
    }
    const int codec = zone.value("codec").toInt();
    if (codec != 0 && codec != 8 && codec != 9 && codec != 10 && codec != 11 && codec != 14) {
        found << QStringLiteral("codec %1 is not one of 0, 8, 9, 10, 11, 14").arg(codec);
    }
    const int sources = zone.value("flags").toInt() & kSourceMask;
    if (sources == 0 && !(zone.value("flags").toInt() & 0x800)) {
        found << QStringLiteral(
            "no source is selected (--source playlist, stream, bell, capture or announcement, or --sip-trunk "
            "on)");
    } else if (sources == 0x2000 && zone.value("announceText").toString().trimmed().isEmpty()) {
        found << QStringLiteral("an announcement zone needs a text to speak (--announce-text)");
    } else if ((sources & (sources - 1)) != 0) {
        found << QStringLiteral("more than one source is selected (flags 0x%1)")
                     .arg(zone.value("flags").toInt(), 0, 16);
    }
    for (const QString& line : zone.value("events").toString().split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(';');
        if (parts.size() < 2 || !QTime::fromString(parts.at(1).trimmed(), "HH:mm").isValid()) {
            found << QStringLiteral("event \"%1\" is not OP;HH:mm").arg(line);
        }
    }
    return found;
}

WebZoneChange WebTestBackend::apply(QJsonObject zone, const QJsonObject& fields, bool isNew) {
    WebZoneChange change;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it.key() == "id" || it.key() == "runState" || it.key() == "levels") {
            continue;
        }
        const auto* column = std::find_if(std::begin(kColumns), std::end(kColumns),
                                          [&](const auto& c) { return it.key() == QLatin1String(c.name); });
        if (column == std::end(kColumns)) {
            return {
                WebZoneChange::Invalid, QStringLiteral("unknown zone field \"%1\"").arg(it.key()), {}, {}};
        }
        bool ok = true;
        if (it.key() == "files" || it.key() == "events") {
            zone.insert(it.key(), lines(it.value(), &ok));
        } else if (column->text) {
            ok = it.value().isString();
            zone.insert(it.key(), it.value().toString());
        } else {
            const double number = it.value().toDouble();
            ok = it.value().isDouble() && number == std::trunc(number) && std::abs(number) < 2e9;
            zone.insert(it.key(), static_cast<int>(number));
        }
        if (!ok) {
            return {WebZoneChange::Invalid,
                    QStringLiteral("zone field \"%1\" has a value of the wrong kind").arg(it.key()),
                    {},
                    {}};
        }
    }
    change.problems = problems(zone);
    if (!change.problems.isEmpty()) {
        change.outcome = WebZoneChange::Refused;
        change.error = QStringLiteral("the zone was not stored: ") + change.problems.join("; ");
        return change;
    }
    if (isNew) {
        zone.insert("id", m_nextId);
        zone.insert("sortIndex", m_nextId);
        ++m_nextId;
    }
    m_zones.insert(zone.value("id").toInt(), zone);
    change.zone = withState(zone);
    return change;
}

WebZoneChange WebTestBackend::addZone(const QJsonObject& fields) {
    return apply(emptyZone(), fields, true);
}

WebZoneChange WebTestBackend::updateZone(int id, const QJsonObject& fields) {
    if (!m_zones.contains(id)) {
        return {WebZoneChange::UnknownZone, {}, {}, {}};
    }
    return apply(m_zones.value(id), fields, false);
}

WebZoneChange WebTestBackend::deleteZone(int id) {
    if (!m_zones.remove(id)) {
        return {WebZoneChange::UnknownZone, {}, {}, {}};
    }
    m_startedMs.remove(id);
    return {};
}

WebZoneChange WebTestBackend::startZone(int id) {
    if (!m_zones.contains(id)) {
        return {WebZoneChange::UnknownZone, {}, {}, {}};
    }
    if (!m_startedMs.contains(id)) {
        m_startedMs.insert(id, QDateTime::currentMSecsSinceEpoch());
    }
    return {WebZoneChange::Done, {}, {}, QJsonObject{{"id", id}, {"runState", runState(id)}}};
}

WebZoneChange WebTestBackend::stopZone(int id) {
    if (!m_zones.contains(id)) {
        return {WebZoneChange::UnknownZone, {}, {}, {}};
    }
    m_startedMs.remove(id);
    return {WebZoneChange::Done, {}, {}, QJsonObject{{"id", id}, {"runState", runState(id)}}};
}

QJsonArray WebTestBackend::liveStates() {
    QJsonArray states;
    for (auto it = m_zones.begin(); it != m_zones.end(); ++it) {
        states.append(
            QJsonObject{{"id", it.key()}, {"runState", runState(it.key())}, {"levels", levels(it.key())}});
    }
    return states;
}

QStringList WebTestBackend::filesInUse() {
    QStringList files;
    for (const QJsonObject& zone : std::as_const(m_zones)) {
        files << zone.value("files").toString().split('\n', Qt::SkipEmptyParts);
        if (!zone.value("soundPath").toString().isEmpty()) {
            files << zone.value("soundPath").toString();
        }
    }
    return files;
}

WebAnnouncementResult WebTestBackend::checkAnnouncement(const WebAnnouncement& announcement) {
    WebAnnouncementResult result;
    for (const int id : announcement.zones) {
        if (!m_zones.contains(id)) {
            result.zones << id;
        }
    }
    result.outcome =
        result.zones.isEmpty() ? WebAnnouncementResult::Started : WebAnnouncementResult::UnknownZone;
    result.error = result.zones.isEmpty() ? QString() : QStringLiteral("These zones do not exist.");
    return result;
}

std::shared_ptr<WebSpeech> WebTestBackend::speakAnnouncement(const WebAnnouncement&,
                                                             WebAnnouncementResult* result,
                                                             const std::function<bool()>&) {
    result->outcome = WebAnnouncementResult::Failed;
    result->error = QStringLiteral("spoken announcements need \"quorvactl serve\"");
    return nullptr;
}

WebAnnouncementResult WebTestBackend::startAnnouncement(const WebAnnouncement&, std::shared_ptr<WebSpeech>) {
    WebAnnouncementResult result;
    result.error = QStringLiteral("spoken announcements need \"quorvactl serve\"");
    return result;
}
