#include "zones/store/ZoneStore.h"

#include <QDir>
#include <algorithm>

#include "core/RDLog.h"
#include "core/RDPaths.h"

const char* const ZoneStore::kConnectionName = "rtp";
const char* const ZoneStore::kTable = "RTP";
const char* const ZoneStore::kTableVersion = "1.0.2";
const char* const ZoneStore::kCreateStatement =
    "create table if not exists RTP(id integer primary key autoincrement, sortIndex integer, name text, "
    "address "
    "text, codec integer, files text, filesLoops integer, deviceId text, deviceName text, deviceType "
    "integer, "
    "streamUrl text, sipServer text, sipPort text, sipAccount text, sipAuthId text, sipPassword text, "
    "sipName "
    "text, sipExpire text, sipProxyEnable integer, sipProxyServer text, sipProxyPort text, soundLoopType "
    "integer, "
    "soundPath text, soundDuration integer, soundLoops ineger, eventRepeatType integer, eventRepeat text, "
    "eventTime text, events text, flags integer, talkChime text, announceText text, announceVoice text);";
const char* const ZoneStore::kSelectStatement = "select * from RTP";
const char* const ZoneStore::kInsertStatement =
    "insert into RTP(sortIndex, name, address, codec, files, filesLoops, deviceId, deviceName, deviceType, "
    "streamUrl, sipServer, sipPort, sipAccount, sipAuthId, sipPassword, sipName, sipExpire, sipProxyEnable, "
    "sipProxyServer, sipProxyPort, soundLoopType, soundPath, soundDuration, soundLoops, eventRepeatType, "
    "eventRepeat, eventTime, events, flags, talkChime, announceText, announceVoice) "
    "values(:sortIndex,:name,:address,:codec,:files,:filesLoops,:deviceId,:deviceName,:deviceType,:streamUrl,"
    " "
    ":sipServer, :sipPort, :sipAccount, :sipAuthId, :sipPassword, :sipName, :sipExpire, :sipProxyEnable, "
    ":sipProxyServer, :sipProxyPort, :soundLoopType, :soundPath, :soundDuration, :soundLoops, "
    ":eventRepeatType, "
    ":eventRepeat, :eventTime, :events, :flags, :talkChime, :announceText, :announceVoice);";
const char* const ZoneStore::kUpdateStatement =
    "update RTP set "
    "name=:name,address=:address,codec=:codec,files=:files,filesLoops=:fileLoops,deviceId=:deviceId,"
    "deviceName=:"
    "deviceName,deviceType=:deviceType,streamUrl=:streamUrl,sipServer=:sipServer,sipPort=:sipPort,sipAccount="
    ":"
    "sipAccount,sipAuthId=:sipAuthId,sipPassword=:sipPassword,sipName=:sipName,sipExpire=:sipExpire,"
    "sipProxyEnable=:sipProxyEnable,sipProxyServer=:sipProxyServer,sipProxyPort=:sipProxyPort,soundLoopType=:"
    "soundLoopType, soundPath=:soundPath, soundDuration=:soundDuration, soundLoops=:soundLoops, "
    "eventRepeatType=:eventRepeatType,eventRepeat=:eventRepeat,eventTime=:eventTime,events=:events,flags=:"
    "flags,talkChime=:talkChime,announceText=:announceText,announceVoice=:announceVoice "
    "where id=:id";
const char* const ZoneStore::kSortIndexStatement = "update RTP set sortIndex=:sortIndex where id=:id";
const char* const ZoneStore::kDeleteStatement = "delete from RTP where id=:id";

namespace {

// One row per zone that has registered a SIP account; a table of its own leaves RTP's columns, and
// every program that reads or writes them, as they were.
const char* const kCreateTokenTable =
    "create table if not exists SipContactToken(zoneId integer primary key, token text not null);";

}  // namespace

namespace {

ZoneStore* g_instance = nullptr;

// Values of every column but id, under the placeholder names of the insert statement.
SqliteStore::Bindings zoneBindings(const ZoneRecord& zone, const QString& filesLoopsPlaceholder) {
    return {
        {QStringLiteral(":name"), zone.name},
        {QStringLiteral(":address"), zone.address},
        {QStringLiteral(":codec"), zone.codec},
        {QStringLiteral(":files"), zone.files},
        {filesLoopsPlaceholder, zone.filesLoops},
        {QStringLiteral(":deviceId"), zone.deviceId},
        {QStringLiteral(":deviceName"), zone.deviceName},
        {QStringLiteral(":deviceType"), zone.deviceType},
        {QStringLiteral(":streamUrl"), zone.streamUrl},
        {QStringLiteral(":sipServer"), zone.sipServer},
        {QStringLiteral(":sipPort"), zone.sipPort},
        {QStringLiteral(":sipAccount"), zone.sipAccount},
        {QStringLiteral(":sipAuthId"), zone.sipAuthId},
        {QStringLiteral(":sipPassword"), zone.sipPassword},
        {QStringLiteral(":sipName"), zone.sipName},
        {QStringLiteral(":sipExpire"), zone.sipExpire},
        {QStringLiteral(":sipProxyEnable"), zone.sipProxyEnable},
        {QStringLiteral(":sipProxyServer"), zone.sipProxyServer},
        {QStringLiteral(":sipProxyPort"), zone.sipProxyPort},
        {QStringLiteral(":soundLoopType"), zone.soundLoopType},
        {QStringLiteral(":soundPath"), zone.soundPath},
        {QStringLiteral(":soundDuration"), zone.soundDuration},
        {QStringLiteral(":soundLoops"), zone.soundLoops},
        {QStringLiteral(":eventRepeatType"), zone.eventRepeatType},
        {QStringLiteral(":eventRepeat"), zone.eventRepeat},
        {QStringLiteral(":eventTime"), zone.eventTime},
        {QStringLiteral(":events"), zone.events},
        {QStringLiteral(":flags"), zone.flags},
        {QStringLiteral(":talkChime"), zone.talkChime},
        {QStringLiteral(":announceText"), zone.announceText},
        {QStringLiteral(":announceVoice"), zone.announceVoice},
    };
}

}  // namespace

QString ZoneStore::defaultPath() {
    return QStringLiteral("%1/RTP.db").arg(RDPaths::databaseDirectory());
}

ZoneStore* ZoneStore::instance() {
    return g_instance;
}

bool ZoneStore::openInstance(const QString& path) {
    closeInstance();
    const QString file = path.isEmpty() ? defaultPath() : path;
    QDir().mkpath(QFileInfo(file).absolutePath());
    g_instance = new ZoneStore;
    if (!g_instance->open(file, QString::fromLatin1(kConnectionName))) {
        // Locked by another program, half copied, damaged: left as it is, and opened once it can be
        // (the zone manager tries again whenever it reads the zones).
        RDLOG("the zone database %s could not be opened; the program runs without zones until it can be\n",
              qPrintable(file));
        return false;
    }
    g_instance->prepareZoneTable();
    return true;
}

void ZoneStore::closeInstance() {
    delete g_instance;
    g_instance = nullptr;
}

bool ZoneStore::prepareZoneTable() {
    if (upgradeTable(QString::fromLatin1(kTable), QString::fromLatin1(kTableVersion),
                     QString::fromLatin1(kCreateStatement))) {
        return true;
    }
    return exec(QString::fromLatin1(kCreateStatement));
}

QList<ZoneRecord> ZoneStore::loadZones(bool* ok) {
    bool done = false;
    const QList<QVariantMap> rows = select(QString::fromLatin1(kSelectStatement), {}, &done);
    if (ok) {
        *ok = done;
    }
    QList<ZoneRecord> zones;
    for (const QVariantMap& row : rows) {
        ZoneRecord zone = ZoneRecord::fromRow(row);
        if (zone.id >= 0) {
            zones.append(zone);
        }
    }
    std::stable_sort(zones.begin(), zones.end(), [](const ZoneRecord& a, const ZoneRecord& b) {
        return a.sortIndex != b.sortIndex ? a.sortIndex < b.sortIndex : a.id < b.id;
    });
    return zones;
}

bool ZoneStore::insertZone(const ZoneRecord& zone, int* newId) {
    SqliteStore::Bindings bindings = zoneBindings(zone, QStringLiteral(":filesLoops"));
    bindings.prepend({QStringLiteral(":sortIndex"), zone.sortIndex});
    QVariant id;
    if (!execPrepared(QString::fromLatin1(kInsertStatement), bindings, &id)) {
        return false;
    }
    if (newId) {
        *newId = id.isValid() ? id.toInt() : -1;
    }
    return true;
}

bool ZoneStore::updateZone(const ZoneRecord& zone) {
    // The statement names the filesLoops placeholder ":fileLoops".
    SqliteStore::Bindings bindings = zoneBindings(zone, QStringLiteral(":fileLoops"));
    bindings.append({QStringLiteral(":id"), zone.id});
    return execPrepared(QString::fromLatin1(kUpdateStatement), bindings);
}

bool ZoneStore::setSortIndex(int id, int sortIndex) {
    return execPrepared(QString::fromLatin1(kSortIndexStatement),
                        {{QStringLiteral(":sortIndex"), sortIndex}, {QStringLiteral(":id"), id}});
}

bool ZoneStore::deleteZone(int id) {
    if (!execPrepared(QString::fromLatin1(kDeleteStatement), {{QStringLiteral(":id"), id}})) {
        return false;
    }
    if (tableExists(QStringLiteral("SipContactToken"))) {
        execPrepared(QStringLiteral("delete from SipContactToken where zoneId=:id"),
                     {{QStringLiteral(":id"), id}});
    }
    return true;
}

QString ZoneStore::sipContactToken(int id, const QString& candidate) {
    const auto stored = [this, id] {
        if (!tableExists(QStringLiteral("SipContactToken"))) {
            return QString();
        }
        const QList<QVariantMap> rows =
            select(QStringLiteral("select token from SipContactToken where zoneId=:id"),
                   {{QStringLiteral(":id"), id}});
        return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("token")).toString();
    };
    if (const QString token = stored(); !token.isEmpty()) {
        return token;
    }
    // Written only when missing: a read alone leaves the file (and those who watch it) alone.
    exec(QString::fromLatin1(kCreateTokenTable));
    execPrepared(QStringLiteral("insert or ignore into SipContactToken(zoneId, token) values(:id, :token)"),
                 {{QStringLiteral(":id"), id}, {QStringLiteral(":token"), candidate}});
    return stored();
}
