// "quorvactl play": plays files as a playlist zone, or what a capture device hears as a capture zone,
// so that installers can test a speaker group.

#include <arpa/inet.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMetaObject>
#include <QTextStream>

#include <atomic>
#include <memory>

#include "QuorvactlCommand.h"
#include "QuorvactlOutput.h"
#include "media/ZoneCodec.h"
#include "platform/SignalWatcher.h"
#include "zones/ZoneRecord.h"
#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/sources/CaptureSource.h"
#include "zones/sources/PlaylistSource.h"

namespace {

bool isIpv4(const QString& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

bool g_verbose = false;

using QuorvactlOutput::printLine;

// The engine's diagnostics go to the Qt debug output; show them only when asked.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg && !g_verbose) {
        return;
    }
    QuorvactlOutput::printError(message);
}

class PlayObserver : public ZoneBroadcasterObserver {
public:
    void onTrackOpened(ZoneBroadcaster*, int index, const QString& path) override {
        ++opened;
        printLine(QStringLiteral("opened %1 %2").arg(index + 1).arg(path));
    }
    void onTrackOpenFailed(ZoneBroadcaster*, int index, const QString& path) override {
        printLine(QStringLiteral("cannot play %1 %2").arg(index + 1).arg(path));
    }
    void onSourcesFinished(ZoneBroadcaster*) override {
        // Called on the send thread: the zone is stopped from the main thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }
    std::atomic<int> opened{0};
};

int usageError(const QString& message) {
    QTextStream(stderr)
        << "quorvactl play: " << message << '\n'
        << "usage: quorvactl play --address IP:PORT --codec mp3|g722|pcmu|pcma [--loops N] "
           "[--interface NAME] [--verbose] FILE...\n"
           "       quorvactl play --address IP:PORT --codec NAME --capture ID [--capture-type 0|1] "
           "[--interface NAME] [--verbose]\n";
    return 2;
}

int runPlay(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("multicast group and port"),
                                     QStringLiteral("IP:PORT"));
    const QCommandLineOption codec(QStringLiteral("codec"), QStringLiteral("mp3, g722, pcmu or pcma"),
                                   QStringLiteral("NAME"));
    const QCommandLineOption loops(QStringLiteral("loops"), QStringLiteral("extra passes, -1 forever"),
                                   QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption interface(QStringLiteral("interface"), QStringLiteral("outgoing interface"),
                                       QStringLiteral("NAME"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("show the engine's log lines"));
    const QCommandLineOption capture(
        QStringLiteral("capture"), QStringLiteral("send what this capture device hears (see audio-devices)"),
        QStringLiteral("ID"));
    const QCommandLineOption captureType(QStringLiteral("capture-type"),
                                         QStringLiteral("0 capture device, 1 loopback of a playback device"),
                                         QStringLiteral("TYPE"), QStringLiteral("0"));
    parser.addOptions({address, codec, loops, interface, verbose, capture, captureType});
    if (!parser.parse(QStringList{QStringLiteral("play")} + arguments)) {
        return usageError(parser.errorText());
    }
    ZoneRecord zone;
    zone.address = parser.value(address);
    QString ip;
    int port = 0;
    if (!zone.splitAddress(&ip, &port) || !isIpv4(ip)) {
        return usageError(QStringLiteral("--address needs IP:PORT with an IPv4 address and a port from 1 to "
                                         "65535, not \"%1\"")
                              .arg(zone.address));
    }
    const int codecNumber = ZoneCodec::fromName(parser.value(codec));
    if (codecNumber < 0) {
        return usageError(
            QStringLiteral("--codec must be mp3, g722, pcmu or pcma, not \"%1\"").arg(parser.value(codec)));
    }
    bool loopsOk = false;
    const int loopCount = parser.value(loops).toInt(&loopsOk);
    if (!loopsOk || loopCount < -1) {
        return usageError(QStringLiteral("--loops must be -1 (forever) or a count from 0"));
    }
    const bool capturing = parser.isSet(capture);
    const QString type = parser.value(captureType);
    if (capturing && type != QLatin1String("0") && type != QLatin1String("1")) {
        return usageError(QStringLiteral("--capture-type must be 0 or 1, not \"%1\"").arg(type));
    }
    if (capturing && !parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("files cannot be played together with --capture"));
    }
    if (!capturing && parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("no files to play"));
    }
    g_verbose = parser.isSet(verbose);
    qInstallMessageHandler(messageHandler);

    PlayObserver observer;
    std::unique_ptr<ZoneBroadcaster> zoneSender;
    if (capturing) {
        auto device = std::make_unique<CaptureSource>();
        device->setDevice({parser.value(capture), parser.value(capture), type.toInt()});
        zoneSender = std::make_unique<ZoneBroadcaster>();
        zoneSender->addSource(std::move(device));
    } else {
        auto files = std::make_unique<PlaylistSource>();
        files->setFiles(parser.positionalArguments());
        files->setLoops(loopCount);
        zoneSender = std::make_unique<ZoneBroadcaster>();
        zoneSender->addSource(std::move(files));
    }
    ZoneBroadcaster& multicast = *zoneSender;
    multicast.setCodec(codecNumber);
    multicast.setMulticastInterface(parser.value(interface));
    multicast.setObserver(&observer);
    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, [](int number) {
        printLine(QStringLiteral("stopped by signal %1").arg(number));
        QCoreApplication::quit();
    });
    if (multicast.start(ip, port) < 0) {
        QTextStream(stderr) << "quorvactl play: cannot "
                            << (capturing ? "capture from " + parser.value(capture) + " or " : QString())
                            << "send to " << zone.address
                            << (parser.isSet(interface) ? " on " + parser.value(interface) : QString())
                            << '\n';
        return 1;
    }
    printLine(QStringLiteral("playing to %1 as %2 from port %3")
                  .arg(zone.address, ZoneCodec::displayName(codecNumber))
                  .arg(multicast.localPort()));
    QCoreApplication::exec();
    const double seconds = multicast.playedSeconds();
    const ZoneLevels health = multicast.levels();
    multicast.stop();
    printLine(QStringLiteral("finished after %1 s").arg(seconds, 0, 'f', 2));
    if (health.sendErrors > 0) {
        // Audio that never left is a failure, even if sending worked again later.
        QTextStream(stderr) << "quorvactl play: " << health.sendErrors << " of "
                            << health.sendErrors + health.packetsSent << " packets could not be sent to "
                            << zone.address << ": " << health.sendError << '\n';
        return 1;
    }
    return capturing || observer.opened.load() > 0 ? 0 : 1;
}

}  // namespace

QUORVACTL_COMMAND("play",
                  "--address IP:PORT --codec mp3|g722|pcmu|pcma [--loops N] [--interface NAME] [--verbose] "
                  "(FILE... | --capture ID [--capture-type 0|1])",
                  "play files as a playlist zone until they end, or a capture device until Ctrl-C", runPlay);
