// "quorvactl zone ...": the zones of the data folder's zone database, and the zones a running
// "quorvactl serve" plays. list, show, add, update and delete work on the database directly (and tell
// a running service to read its zones again); start, stop and top talk to the running service;
// "start --foreground" plays a zone in this process until it ends or Ctrl-C.

#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

#include "QuorvactlCommand.h"
#include "QuorvactlOutput.h"
#include "ZoneRecordText.h"
#include "core/RDPaths.h"
#include "media/ZoneCodec.h"
#include "platform/SignalWatcher.h"
#include "service/ZoneServiceLink.h"
#include "zones/ZoneRecordJson.h"
#include "zones/ZoneRules.h"
#include "zones/manager/ZoneManager.h"
#include "zones/store/ZoneStore.h"

namespace {

const char* const kUsage =
    "usage: quorvactl zone list [--json]\n"
    "       quorvactl zone show ID [--json]\n"
    "       quorvactl zone add [FIELDS] [--json-file FILE]\n"
    "       quorvactl zone update ID [FIELDS] [--json-file FILE]\n"
    "       quorvactl zone delete ID\n"
    "       quorvactl zone start ID [--foreground [--interface NAME]]\n"
    "       quorvactl zone stop ID\n"
    "       quorvactl zone top [--once] [--interval SECONDS]\n"
    "FIELDS: --name --address IP:PORT --codec mp3|g722|pcmu|pcma\n"
    "        --source playlist|stream|bell|capture|announcement --talk-chime FILE\n"
    "        --announce-text TEXT --announce-voice LANG\n"
    "        --file PATH... --files-loops N --stream-url URL --sound PATH --sound-loop-type 0|1|2\n"
    "        --sound-duration S --sound-loops N --scheduler on|off --repeat once|daily|weekly|monthly\n"
    "        --repeat-days 1;3;5 --event-time yyyy-MM-dd --event OP;HH:mm... --no-events --sort-index N\n"
    "        --sip-trunk on|off --sip-server --sip-port --sip-account --sip-auth-id --sip-password\n"
    "        --sip-name --sip-expire --sip-proxy-enable --sip-proxy-server --sip-proxy-port\n"
    "        --sip-user-calls on|off\n"
    "        --device-id --device-name --device-type --flags N (see README.md)\n";

// The engine logs through the Qt debug output here (no log file): kept, shown on failure or with
// --verbose.
std::mutex g_logMutex;
QStringList g_log;
bool g_verbose = false;

void keepMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (type != QtDebugMsg || g_verbose) {
        QuorvactlOutput::printError(message.trimmed());
    }
    g_log.append(message.trimmed());
    if (g_log.size() > 50) {
        g_log.removeFirst();
    }
}

using QuorvactlOutput::printLine;

int fail(const QString& sub, const QString& message, int status = 1) {
    QTextStream(stderr) << "quorvactl zone " << sub << ": " << message << '\n';
    return status;
}

// Shows what the engine logged, for a failure it explains.
int failWithLog(const QString& sub, const QString& message) {
    QStringList lines;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        lines = g_log;
    }
    QTextStream err(stderr);
    err << "quorvactl zone " << sub << ": " << message << '\n';
    for (const QString& line : lines.mid(std::max(0, int(lines.size()) - 5))) {
        err << "  " << line << '\n';
    }
    return 1;
}

// The zone database of the data folder, and a manager on it (no scheduler: this process only edits).
struct Store {
    ZoneStore database;
    std::unique_ptr<ZoneManager> manager;
    bool open(QString* error) {
        const QString path = ZoneStore::defaultPath();
        QDir().mkpath(RDPaths::databaseDirectory());
        if (!database.open(path, QString::fromLatin1(ZoneStore::kConnectionName))) {
            *error = QStringLiteral("cannot open the zone database %1").arg(path);
            return false;
        }
        ZoneManager::Options options;
        options.database = &database;
        options.runScheduler = false;
        manager = std::make_unique<ZoneManager>(options);
        return true;
    }
    ~Store() { manager.reset(); }
};

bool parseId(const QString& text, int* id) {
    bool ok = false;
    *id = text.toInt(&ok);
    return ok && *id >= 0;
}

// Run states of the running service by zone id; empty without a service. levels, when given,
// receives the live levels of the running zones; sipStates the registration states of the SIP trunk
// zones' accounts.
QMap<int, ZoneRunState> serviceStates(bool* serving = nullptr, QMap<int, QJsonObject>* levels = nullptr,
                                      QMap<int, int>* sipStates = nullptr) {
    const QJsonObject status = ZoneServiceLink::request(QJsonObject{{"request", "status"}}, nullptr, 2000);
    if (sipStates) {
        const QJsonObject sip = status.value("sipStates").toObject();
        for (auto it = sip.begin(); it != sip.end(); ++it) {
            sipStates->insert(it.key().toInt(), it.value().toInt());
        }
    }
    if (serving) {
        *serving = !status.isEmpty();
    }
    QMap<int, ZoneRunState> states;
    for (const QJsonValue& value : status.value("running").toArray()) {
        const int id = value.toObject().value("id").toInt();
        states.insert(id, ZoneServiceLink::runStateFromJson(value.toObject()));
        if (levels) {
            levels->insert(id, value.toObject().value("levels").toObject());
        }
    }
    return states;
}

void tellServiceToReload() {
    if (ZoneServiceLink::isServing()) {
        ZoneServiceLink::request(QJsonObject{{"request", "reload"}});
    }
}

QString table(const QList<QStringList>& rows) {
    QList<int> widths;
    for (const QStringList& row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) {
                widths.append(0);
            }
            widths[i] = std::max(widths[i], static_cast<int>(row[i].size()));
        }
    }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i) {
            line += (i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i]);
        }
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

QString stateText(const ZoneRunState& state) {
    if (!state.running) {
        return QStringLiteral("stopped");
    }
    return QStringLiteral("running (%1)").arg(ZoneRecordText::modeName(state.mode));
}

int runList(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.addOption({"json", "the records with their run state as JSON"});
    if (!parser.parse(QStringList{"list"} + arguments) || !parser.positionalArguments().isEmpty()) {
        return fail("list", parser.errorText().isEmpty() ? "no arguments expected" : parser.errorText(), 2);
    }
    Store store;
    QString error;
    if (!store.open(&error)) {
        return fail("list", error);
    }
    bool ok = false;
    const QList<ZoneEntry> zones = store.manager->loadZones(&ok);
    if (!ok) {
        return failWithLog("list", "the zone database could not be read");
    }
    QMap<int, QJsonObject> levels;
    QMap<int, int> sipStates;
    const QMap<int, ZoneRunState> states = serviceStates(nullptr, &levels, &sipStates);
    if (parser.isSet("json")) {
        QJsonArray array;
        for (const ZoneEntry& entry : zones) {
            // A SIP trunk zone's "sipState": 2 registered; 0 also when no service runs.
            array.append(ZoneServiceLink::zoneJson(entry.zone, states.value(entry.zone.id),
                                                   sipStates.value(entry.zone.id, 0),
                                                   levels.value(entry.zone.id)));
        }
        std::fputs(QJsonDocument(array).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    }
    QList<QStringList> rows{{"ID", "SORT", "NAME", "ADDRESS", "CODEC", "SOURCE", "SCHEDULE", "STATE"}};
    for (const ZoneEntry& entry : zones) {
        const ZoneRecord& z = entry.zone;
        rows.append({QString::number(z.id), QString::number(z.sortIndex), z.name, z.address,
                     ZoneCodec::displayName(z.codec), ZoneRecordJson::sourceName(z),
                     ZoneRecordJson::scheduleSummary(z), stateText(states.value(z.id))});
    }
    std::fputs(qPrintable(table(rows)), stdout);
    return 0;
}

// The stored zone id, or an exit status.
int findZone(Store& store, const QString& sub, const QStringList& positional, ZoneRecord* zone) {
    int id = -1;
    if (positional.size() != 1 || !parseId(positional.first(), &id)) {
        return fail(sub, "needs the id of one zone", 2);
    }
    for (const ZoneEntry& entry : store.manager->loadZones()) {
        if (entry.zone.id == id) {
            *zone = entry.zone;
            return 0;
        }
    }
    return fail(sub, QStringLiteral("there is no zone %1").arg(id));
}

int runShow(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.addOption({"json", "the record with its run state as JSON"});
    if (!parser.parse(QStringList{"show"} + arguments)) {
        return fail("show", parser.errorText(), 2);
    }
    Store store;
    QString error;
    if (!store.open(&error)) {
        return fail("show", error);
    }
    ZoneRecord zone;
    if (const int status = findZone(store, "show", parser.positionalArguments(), &zone)) {
        return status;
    }
    QMap<int, int> sipStates;
    const ZoneRunState state = serviceStates(nullptr, nullptr, &sipStates).value(zone.id);
    const QJsonObject object = ZoneServiceLink::zoneJson(zone, state, sipStates.value(zone.id, 0));
    if (parser.isSet("json")) {
        std::fputs(QJsonDocument(object).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    }
    QList<QStringList> rows;
    for (const auto& [column, value] : ZoneRecordJson::fieldTexts(zone)) {
        rows.append({column + ':', value.trimmed().replace(QLatin1Char('\n'), QLatin1String(" | "))});
    }
    rows.append({"source:", ZoneRecordJson::sourceName(zone)});
    rows.append({"schedule:", ZoneRecordJson::scheduleSummary(zone)});
    rows.append({"state:", stateText(state)});
    std::fputs(qPrintable(table(rows)), stdout);
    return 0;
}

// add and update: the fields from options and a JSON file, checked, then stored.
int runEdit(const QString& sub, const QStringList& arguments) {
    QCommandLineParser parser;
    parser.addOptions(ZoneRecordText::fieldOptions());
    parser.addOption({"json-file", "zone fields as a JSON object (options given as well win)", "FILE"});
    if (!parser.parse(QStringList{sub} + arguments)) {
        return fail(sub, parser.errorText(), 2);
    }
    Store store;
    QString error;
    if (!store.open(&error)) {
        return fail(sub, error);
    }
    ZoneRecord zone;
    if (sub == "add") {
        if (!parser.positionalArguments().isEmpty()) {
            return fail(sub, "unexpected argument " + parser.positionalArguments().first(), 2);
        }
        zone.address = QStringLiteral("239.255.0.0:6000");  // the zone editor's default
        zone.codec = ZoneCodec::MPA;
    } else if (const int status = findZone(store, sub, parser.positionalArguments(), &zone)) {
        return status;
    }
    const int id = zone.id;
    if ((parser.isSet("json-file") &&
         !ZoneRecordJson::applyJsonFile(parser.value("json-file"), &zone, &error)) ||
        !ZoneRecordText::applyOptions(parser, &zone, &error)) {
        return fail(sub, error, 2);
    }
    zone.id = id;
    const QStringList problems = ZoneRules::problems(zone);
    if (!problems.isEmpty()) {
        return fail(sub, "the zone was not stored:\n  " + problems.join("\n  "), 2);
    }
    for (const QString& warning : ZoneRules::warnings(zone, QDate::currentDate())) {
        QTextStream(stderr) << "quorvactl zone " << sub << ": warning: " << warning << '\n';
    }
    int newId = zone.id;
    if (sub == "add" ? !store.manager->addZone(zone, &newId) : !store.manager->updateZone(zone)) {
        return failWithLog(sub, "the zone database refused the zone");
    }
    tellServiceToReload();
    printLine(QStringLiteral("%1 zone %2").arg(sub == "add" ? "added" : "updated").arg(newId));
    return 0;
}

int runDelete(const QStringList& arguments) {
    QCommandLineParser parser;
    if (!parser.parse(QStringList{"delete"} + arguments)) {
        return fail("delete", parser.errorText(), 2);
    }
    Store store;
    QString error;
    if (!store.open(&error)) {
        return fail("delete", error);
    }
    ZoneRecord zone;
    if (const int status = findZone(store, "delete", parser.positionalArguments(), &zone)) {
        return status;
    }
    if (!store.manager->deleteZone(zone)) {
        return failWithLog("delete", "the zone database refused the deletion");
    }
    if (ZoneServiceLink::isServing()) {
        ZoneServiceLink::request(QJsonObject{{"request", "stop"}, {"id", zone.id}});
        ZoneServiceLink::request(QJsonObject{{"request", "reload"}});
    }
    printLine(QStringLiteral("deleted zone %1").arg(zone.id));
    return 0;
}

// Tells the foreground run that its zone ended.
class ForegroundObserver : public ZoneManagerObserver {
public:
    explicit ForegroundObserver(int id) : m_id(id) {}
    void onZonesChanged(ZoneManager* manager) override {
        if (!manager->isRunning(m_id)) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        }
    }

private:
    int m_id;
};

int runForeground(Store& store, const ZoneRecord& zone, const QString& interface) {
    bool serving = false;
    const QMap<int, ZoneRunState> states = serviceStates(&serving);
    if (states.value(zone.id).running) {
        return fail("start", QStringLiteral("zone %1 already plays in the zone service").arg(zone.id));
    }
    ForegroundObserver observer(zone.id);
    store.manager->setMulticastInterface(interface);
    store.manager->setObserver(&observer);
    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, [](int number) {
        printLine(QStringLiteral("stopped by signal %1").arg(number));
        QCoreApplication::quit();
    });
    if (!store.manager->startZoneById(zone.id, ZoneRunState::ByUser)) {
        store.manager->setObserver(nullptr);
        return failWithLog("start", QStringLiteral("zone %1 did not start").arg(zone.id));
    }
    printLine(QStringLiteral("zone %1 \"%2\" playing %3 to %4")
                  .arg(zone.id)
                  .arg(zone.name, ZoneRecordJson::sourceName(zone), zone.address));
    QCoreApplication::exec();
    store.manager->setObserver(nullptr);
    store.manager->stopAllZones();
    printLine(QStringLiteral("zone %1 stopped").arg(zone.id));
    return 0;
}

int runStart(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.addOption({"foreground", "play the zone in this process until it ends or Ctrl-C"});
    parser.addOption({"interface", "with --foreground: the outgoing interface", "NAME"});
    if (!parser.parse(QStringList{"start"} + arguments)) {
        return fail("start", parser.errorText(), 2);
    }
    Store store;
    QString error;
    if (!store.open(&error)) {
        return fail("start", error);
    }
    ZoneRecord zone;
    if (const int status = findZone(store, "start", parser.positionalArguments(), &zone)) {
        return status;
    }
    if (parser.isSet("foreground")) {
        return runForeground(store, zone, parser.value("interface"));
    }
    const QJsonObject answer =
        ZoneServiceLink::request(QJsonObject{{"request", "start"}, {"id", zone.id}}, &error);
    if (answer.isEmpty()) {
        return fail("start", error + "; run \"quorvactl serve\", or use --foreground");
    }
    if (!answer.value("ok").toBool()) {
        return fail("start", answer.value("error").toString());
    }
    printLine(answer.value("wasRunning").toBool() ? QStringLiteral("zone %1 was already running").arg(zone.id)
                                                  : QStringLiteral("zone %1 started").arg(zone.id));
    return 0;
}

int runStop(const QStringList& arguments) {
    int id = -1;
    if (arguments.size() != 1 || !parseId(arguments.first(), &id)) {
        return fail("stop", "needs the id of one zone", 2);
    }
    QString error;
    const QJsonObject answer = ZoneServiceLink::request(QJsonObject{{"request", "stop"}, {"id", id}}, &error);
    if (answer.isEmpty()) {
        return fail("stop", error);
    }
    printLine(answer.value("wasRunning").toBool() ? QStringLiteral("zone %1 stopped").arg(id)
                                                  : QStringLiteral("zone %1 was not running").arg(id));
    return 0;
}

// A SIP trunk zone's registration for people; "-" for other zones.
QString sipStateText(const QJsonValue& state) {
    if (state.isUndefined()) {
        return QStringLiteral("-");
    }
    switch (state.toInt()) {
        case 0:
            return QStringLiteral("not registered");
        case 1:
        case 3:
            return QStringLiteral("registering");
        case 2:
            return QStringLiteral("registered");
        case 4:
            return QStringLiteral("failed");
        default:
            return QStringLiteral("state %1").arg(state.toInt());
    }
}

QString topScreen(const QJsonObject& status) {
    QMap<int, QString> names;
    for (const QJsonValue& value : status.value("zones").toArray()) {
        names.insert(value.toObject().value("id").toInt(), value.toObject().value("name").toString());
    }
    const QDateTime now = QDateTime::fromString(status.value("now").toString(), "yyyy-MM-dd HH:mm:ss");
    const QJsonArray running = status.value("running").toArray();
    const QJsonObject sipStates = status.value("sipStates").toObject();
    QList<QStringList> rows{{"ID", "NAME", "MODE", "KIND", "TRACK", "SIP", "LEVEL", "PACKETS", "SINCE"}};
    for (const QJsonValue& value : running) {
        const QJsonObject object = value.toObject();
        const ZoneRunState state = ZoneServiceLink::runStateFromJson(object);
        const ZoneLevels levels = ZoneServiceLink::levelsFromJson(object.value("levels").toObject());
        const int id = object.value("id").toInt();
        const qint64 seconds = state.startedAt.isValid() && now.isValid() ? state.startedAt.secsTo(now) : -1;
        QString packets = QString::number(levels.packetsSent);
        if (levels.sendErrors > 0) {
            packets += QStringLiteral(" (%1 failed%2)")
                           .arg(levels.sendErrors)
                           .arg(levels.sendFailing ? ": " + levels.sendError : QString());
        }
        rows.append({QString::number(id), names.value(id, "(not in the list)"),
                     ZoneRecordText::modeName(state.mode), ZoneRecordText::kindName(state.kind),
                     state.currentTrack >= 0 ? QString::number(state.currentTrack + 1) : QStringLiteral("-"),
                     sipStateText(sipStates.value(QString::number(id))),
                     levels.levelKnown ? "[" + ZoneRecordText::levelBar(levels.peak, 10) + "]"
                                       : QStringLiteral("-"),
                     packets,
                     state.startedAt.toString("yyyy-MM-dd HH:mm:ss") +
                         (seconds >= 0 ? QStringLiteral(" (%1 s)").arg(seconds) : QString())});
    }
    return QStringLiteral("zone service pid %1 at %2: %3 of %4 zones running\n")
               .arg(status.value("pid").toInteger())
               .arg(status.value("now").toString())
               .arg(running.size())
               .arg(names.size()) +
           table(rows);
}

int runTop(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.addOption({"once", "print once and exit"});
    parser.addOption({"interval", "seconds between refreshes (default 1)", "SECONDS", "1"});
    if (!parser.parse(QStringList{"top"} + arguments) || !parser.positionalArguments().isEmpty()) {
        return fail("top", parser.errorText().isEmpty() ? "no arguments expected" : parser.errorText(), 2);
    }
    bool ok = false;
    const double interval = parser.value("interval").toDouble(&ok);
    if (!ok || interval < 0.1) {
        return fail("top", "--interval must be at least 0.1 seconds", 2);
    }
    QString error;
    const auto show = [&error]() {
        const QJsonObject status = ZoneServiceLink::request(QJsonObject{{"request", "status"}}, &error);
        if (status.isEmpty()) {
            return false;
        }
        const bool terminal = ::isatty(STDOUT_FILENO) == 1;
        printLine((terminal ? QStringLiteral("\x1b[H\x1b[2J") : QString()) + topScreen(status));
        return true;
    };
    if (!show()) {
        return fail("top", error);
    }
    if (parser.isSet("once")) {
        return 0;
    }
    int status = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!show()) {
            status = fail("top", error);
            QCoreApplication::quit();
        }
    });
    timer.start(static_cast<int>(interval * 1000));
    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    return status;
}

int runZone(const QStringList& arguments) {
    QStringList rest = arguments;
    rest.removeAll(QStringLiteral("--verbose"));
    g_verbose = rest.size() != arguments.size();
    qInstallMessageHandler(keepMessages);
    const QString sub = rest.isEmpty() ? QString() : rest.takeFirst();
    const std::map<QString, std::function<int(const QStringList&)>> commands{
        {"list", runList},
        {"show", runShow},
        {"add", [](const QStringList& a) { return runEdit("add", a); }},
        {"update", [](const QStringList& a) { return runEdit("update", a); }},
        {"delete", runDelete},
        {"start", runStart},
        {"stop", runStop},
        {"top", runTop},
    };
    const auto it = commands.find(sub);
    if (it == commands.end()) {
        QTextStream(stderr) << (sub.isEmpty() ? QString()
                                              : "quorvactl zone: unknown sub-command \"" + sub + "\"\n")
                            << kUsage;
        return 2;
    }
    return it->second(rest);
}

}  // namespace

QUORVACTL_COMMAND("zone", "list|show|add|update|delete|start|stop|top [ID] [options] [--verbose]",
                  "the stored zones; start, stop and watch the zones of a running \"serve\"", runZone);
