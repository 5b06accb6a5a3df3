// "quorvactl serve": the zone manager and its scheduler without a window, for a PA server that runs
// zones around the clock. It logs like the program (its own file in the log folder), answers the
// zone commands of other quorvactl processes on its control socket, reads the zones again (and
// matches the SIP trunk's accounts to them) when the zone database changes, and stops every zone
// cleanly on SIGINT or SIGTERM. One service per data folder: it holds "zone-service.lock" there for
// its whole run.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>
#include <QTimeZone>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "QuorvactlCommand.h"
#include "QuorvactlOutput.h"
#include "ServeWeb.h"
#include "ZoneRecordText.h"
#include "app/ProcessServices.h"
#include "core/RDLog.h"
#include "core/RDPaths.h"
#include "platform/FileLock.h"
#include "platform/SignalWatcher.h"
#include "service/ZoneService.h"
#include "service/ZoneStoreWatcher.h"
#include "zones/manager/ZoneManager.h"
#include "zones/siptrunk/SipTrunk.h"
#include "zones/store/ZoneStore.h"

namespace {

bool g_verbose = false;

using QuorvactlOutput::printLine;

// The engine's debug lines (the log file has the rest) only when asked.
void serveMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg && !g_verbose) {
        return;
    }
    QuorvactlOutput::printError(message.trimmed());
}

// Prints each zone that started, stopped or moved to another file.
class ServeObserver : public ZoneManagerObserver {
public:
    void onZonesChanged(ZoneManager* manager) override {
        const QMap<int, ZoneRunState> now = manager->runStates();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = now.begin(); it != now.end(); ++it) {
            const ZoneRunState before = m_last.value(it.key());
            if (!before.running) {
                printLine(QStringLiteral("zone %1 started (%2)")
                              .arg(it.key())
                              .arg(ZoneRecordText::modeName(it->mode)));
            } else if (before.currentTrack != it->currentTrack && it->currentTrack >= 0) {
                printLine(QStringLiteral("zone %1 playing file %2").arg(it.key()).arg(it->currentTrack + 1));
            }
        }
        for (auto it = m_last.begin(); it != m_last.end(); ++it) {
            if (!now.contains(it.key())) {
                printLine(
                    QStringLiteral("zone %1 stopped (%2)")
                        .arg(it.key())
                        .arg(QString::fromLatin1(zoneStopReasonName(manager->lastStopReason(it.key())))));
            }
        }
        m_last = now;
    }

private:
    std::mutex m_mutex;
    QMap<int, ZoneRunState> m_last;
};

// The process that holds lock, read until the file names a live one (a new holder writes its id
// just after taking the lock); 0 when none shows within a second.
qint64 settledHolder(const FileLock& lock) {
    QElapsedTimer waited;
    waited.start();
    do {
        const qint64 pid = lock.holderPid();
        if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) {
            return pid;
        }
        QThread::msleep(20);
    } while (waited.elapsed() < 1000);
    return 0;
}

int usageError(const QString& message) {
    QTextStream(stderr)
        << "quorvactl serve: " << message << '\n'
        << "usage: quorvactl serve [--interface NAME] [--sip-port N] [--sip-allow ADDRESS]... [--verbose]\n"
           "       [--http ADDRESS:PORT [--tls-cert FILE --tls-key FILE] [--http-trusted-proxy ADDRESS]...\n"
           "        [--http-allow-origin ORIGIN]... [--http-host NAME]... [--http-allow-plain]]\n"
           "       [--clock \"yyyy-MM-dd HH:mm:ss\" [--clock-speed X] [--clock-zone ZONE]]\n";
    return 2;
}

// A scheduler clock that starts at `start` and runs `speed` times as fast as the real one.
ZoneManager::Clock rehearsalClock(const QDateTime& start, double speed) {
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    return
        [start, speed, elapsed] { return start.addMSecs(static_cast<qint64>(elapsed->elapsed() * speed)); };
}

int runServe(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.addOption({"interface", "outgoing interface of every zone (name or IPv4 address)", "NAME"});
    parser.addOption({"clock", "testing and rehearsal: the scheduler's clock starts at this local time",
                      "yyyy-MM-dd HH:mm:ss"});
    parser.addOption({"clock-speed", "with --clock: how many times faster than real time it runs", "X", "1"});
    parser.addOption({"clock-zone", "with --clock: its time zone (e.g. Europe/Berlin)", "ZONE"});
    parser.addOption(
        {"sip-port", "SIP trunk: listen from this UDP port (default: \"sip port\" of conf.ini)", "N"});
    parser.addOption(
        {"sip-allow",
         "SIP trunk: also answer calls sent straight from this IPv4 address (repeat the option); "
         "by default only the zones' registrars and proxies may call",
         "ADDRESS"});
    parser.addOption({"verbose", "show the engine's debug lines"});
    ServeWeb::addOptions(parser);
    if (!parser.parse(QStringList{"serve"} + arguments)) {
        return usageError(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError("unexpected argument " + parser.positionalArguments().first());
    }
    bool speedOk = false;
    const double speed = parser.value("clock-speed").toDouble(&speedOk);
    if (!speedOk || speed <= 0 || speed > 1000) {
        return usageError("--clock-speed must be a number above 0 and at most 1000");
    }
    int sipPort = 0;
    if (parser.isSet("sip-port")) {
        bool portOk = false;
        sipPort = parser.value("sip-port").toInt(&portOk);
        if (!portOk || sipPort < 1 || sipPort > 65535) {
            return usageError("--sip-port must be a port number from 1 to 65535");
        }
    }
    ServeWeb web;
    if (QString webError; !web.readOptions(parser, &webError)) {
        return usageError(webError);
    }
    QDateTime clockStart;
    if (parser.isSet("clock")) {
        const QDateTime local = QDateTime::fromString(parser.value("clock"), "yyyy-MM-dd HH:mm:ss");
        const QTimeZone zone = parser.isSet("clock-zone") ? QTimeZone(parser.value("clock-zone").toUtf8())
                                                          : QTimeZone::systemTimeZone();
        if (!local.isValid() || !zone.isValid()) {
            return usageError("--clock needs \"yyyy-MM-dd HH:mm:ss\" and --clock-zone a known time zone");
        }
        clockStart = QDateTime(local.date(), local.time(), zone);
    } else if (parser.isSet("clock-speed") || parser.isSet("clock-zone")) {
        return usageError("--clock-speed and --clock-zone go with --clock");
    }
    // One service per data folder, for as long as it runs (the lock ends with the process however
    // it ends); only its holder may replace a socket left behind.
    QDir().mkpath(RDPaths::dataDirectory());
    FileLock serviceLock(QDir(RDPaths::dataDirectory()).filePath(QStringLiteral("zone-service.lock")));
    if (!serviceLock.tryLock()) {
        if (serviceLock.error().isEmpty()) {
            const qint64 holder = settledHolder(serviceLock);
            QTextStream(stderr) << "quorvactl serve: a zone service (pid "
                                << (holder > 0 ? QString::number(holder) : QStringLiteral("unknown"))
                                << ") already serves " << RDPaths::dataDirectory() << '\n';
            return 1;
        }
        QTextStream(stderr) << "quorvactl serve: warning: cannot lock " << serviceLock.path() << " ("
                            << serviceLock.error() << "); another service is only looked for on its socket\n";
        if (ZoneServiceLink::isServing()) {
            QTextStream(stderr) << "quorvactl serve: a zone service already serves "
                                << RDPaths::dataDirectory() << '\n';
            return 1;
        }
    }
    g_verbose = parser.isSet("verbose");
    qInstallMessageHandler(serveMessages);
    // A closed standard output (a pipe whose reader went away) must not kill every zone: the lines
    // are lost, the service runs on.
    ::signal(SIGPIPE, SIG_IGN);

    const QString logPath = ProcessServices::startLogging();
    RDLOG_AS("serve", "quorvactl serve %s starting, data folder %s\n", QUORVA_VERSION,
             qPrintable(RDPaths::dataDirectory()));
    // The web interface listens before any zone starts: a service asked for one never runs without it.
    if (QString webError; web.enabled() && !web.start(logPath, &webError)) {
        QTextStream(stderr) << "quorvactl serve: the web interface cannot start: " << webError << '\n';
        RDLOG_AS("serve", "the web interface cannot start: %s; exit 1\n", qPrintable(webError));
        ProcessServices::stopLogging();
        return 1;
    }
    // The interface and the clock hold before the first zone is read, so that no scheduled or
    // recovered zone starts on the wrong network or at the wrong time.
    const QString interface = parser.value("interface");
    ProcessServices::startDataServices(
        false,
        [&](ZoneManager* manager) {  // no device SDK: no raw frames
            manager->setMulticastInterface(interface);
            if (clockStart.isValid()) {
                const int period = std::max(20, static_cast<int>(ZoneManager::kSchedulerPeriodMs / speed));
                manager->scheduler().setClock(rehearsalClock(clockStart, speed), period);
                RDLOG_AS("serve", "scheduler clock starts at %s, %g times real time\n",
                         qPrintable(clockStart.toString(Qt::ISODate)), speed);
            }
        },
        sipPort);
    ZoneManager* manager = ZoneManager::instance();
    // The data start-up keeps a zone database that could not be opened, and tries it again.
    if (ZoneStore* database = ZoneStore::instance(); database && !database->isOpen()) {
        printLine(QStringLiteral("warning: the zone database %1 cannot be opened now (locked by another "
                                 "program, or not a readable zone database); serving no zones until it "
                                 "can be, tried again every few seconds and whenever the file changes")
                      .arg(database->path()));
    }
    ServeObserver observer;
    manager->setObserver(&observer);
    const int count = static_cast<int>(manager->zones().size());  // read by the data start-up

    ZoneService service(manager);
    QString error;
    if (!service.listen(&error)) {
        printLine("warning: " + error + "; zone start, stop and top cannot reach this service");
    }
    // Edits made by the window program or by "quorvactl zone" reach the scheduler and the SIP trunk
    // through the watch on the database (ProcessServices); a reload asked for on the control socket
    // ("quorvactl zone add/update/delete") is followed up the same way, a failed one tried again.
    if (ZoneStoreWatcher* watcher = ProcessServices::zoneStoreWatcher()) {
        QObject::connect(&service, &ZoneService::reloadRequested, watcher, &ZoneStoreWatcher::zonesRead);
    }
    if (web.enabled()) {
        web.attach(manager, ProcessServices::zoneStoreWatcher());
        printLine(QStringLiteral("web interface on %1").arg(web.url()));
    }

    SignalWatcher termination;
    QObject::connect(&termination, &SignalWatcher::terminationRequested, [](int number) {
        printLine(QStringLiteral("stopping on signal %1").arg(number));
        RDLOG_AS("serve", "signal %d, stopping every zone\n", number);
        QCoreApplication::quit();
    });
    QStringList allowed;
    for (const QString& address : parser.values("sip-allow")) {
        allowed += SipUserAgent::resolveIPv4(address);
    }
    if (SipTrunk* sip = SipTrunk::instance(); sip && !allowed.isEmpty()) {
        sip->setAllowedSources(allowed);
    }
    if (SipTrunk* sip = SipTrunk::instance(); sip && sip->isStarted()) {
        printLine(QStringLiteral("SIP trunk on udp port %1").arg(sip->localPort()));
    } else {
        printLine(QStringLiteral("warning: the SIP trunk cannot listen; SIP trunk zones will not register"));
    }
    printLine(
        QStringLiteral("serving %1 zones from %2, log %3")
            .arg(count)
            .arg(ZoneStore::instance() ? ZoneStore::instance()->path() : QStringLiteral("(none)"), logPath));
    const int status = QCoreApplication::exec();

    web.stop();  // no request reaches the zones from here on
    // Every zone stopped (its RTCP BYE sent) and reported, then the manager and the database closed.
    manager->stopAllZones();
    QElapsedTimer waited;
    waited.start();
    while (!manager->operationsIdle() && waited.elapsed() < 5000) {
        QThread::msleep(10);
    }
    manager->setObserver(nullptr);
    ProcessServices::stopDataServices();
    printLine(QStringLiteral("stopped"));
    RDLOG_AS("serve", "exit %d\n", status);
    ProcessServices::stopLogging();
    return status;
}

}  // namespace

QUORVACTL_COMMAND(
    "serve",
    "[--interface NAME] [--sip-port N] [--sip-allow ADDRESS]... [--verbose] [--http ADDRESS:PORT "
    "[--tls-cert FILE --tls-key FILE] [--http-trusted-proxy ADDRESS]... [--http-allow-origin "
    "ORIGIN]...] [--clock "
    "\"yyyy-MM-dd HH:mm:ss\" [--clock-speed X] "
    "[--clock-zone ZONE]]",
    "run the zones and their schedules without a window until SIGINT or SIGTERM; with --http, "
    "also the web interface",
    runServe);
