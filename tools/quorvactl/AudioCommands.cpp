// "quorvactl audio-devices" lists the PC's capture and loopback endpoints for "Audio Source" zones;
// "quorvactl listen" plays a stream or file on the PC's output, as the zone editor's preview does.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QTextStream>
#include <atomic>

#include "QuorvactlCommand.h"
#include "QuorvactlOutput.h"
#include "media/AudioPlayer.h"
#include "platform/SignalWatcher.h"
#include "platform/audio/PulseAudioDevices.h"

namespace {

using QuorvactlOutput::printLine;

// Set only by listen's --verbose; audio-devices leaves it false, so its debug messages stay
// hidden.
bool g_verbose = false;

// Debug messages are dropped unless verbose; every other message goes to standard error through
// printError.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg && !g_verbose) {
        return;
    }
    QuorvactlOutput::printError(message);
}

int runAudioDevices(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("print JSON"));
    parser.addOption(json);
    // The command name is put first because QCommandLineParser treats the first argument as the
    // program name; any positional argument is a usage mistake.
    if (!parser.parse(QStringList{QStringLiteral("audio-devices")} + arguments) ||
        !parser.positionalArguments().isEmpty()) {
        // errorText is empty when parsing succeeded but positional arguments were given, hence the
        // fallback text.
        QTextStream(stderr) << "quorvactl audio-devices: "
                            << (parser.errorText().isEmpty() ? QStringLiteral("no arguments expected")
                                                             : parser.errorText())
                            << "\nusage: quorvactl audio-devices [--json]\n";
        return 2;
    }
    // Installed before the device query so that messages logged while listing go through the
    // handler.
    qInstallMessageHandler(messageHandler);
    const QList<PulseAudioDeviceInfo> devices = PulseAudioDevices::getDevices();
    if (parser.isSet(json)) {
        QJsonArray array;
        for (const PulseAudioDeviceInfo& device : devices) {
            array.append(QJsonObject{{"id", device.id}, {"name", device.name}, {"type", device.type}});
        }
        // trimmed drops the line end that the indented JSON text ends with, since printLine adds
        // its own.
        printLine(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)).trimmed());
        return 0;
    }
    if (devices.isEmpty()) {
        printLine(QStringLiteral("no audio devices (is a sound server running?)"));
        return 0;
    }
    for (const PulseAudioDeviceInfo& device : devices) {
        // Type first, then id, then the name labelled "(capture)" for type 0 and "(loopback)" for
        // any other type, for example "0  ID  (capture) NAME".
        printLine(QStringLiteral("%1  %2  %3")
                      .arg(device.type)
                      .arg(device.id, device.type == 0 ? QStringLiteral("(capture) ") + device.name
                                                       : QStringLiteral("(loopback) ") + device.name));
    }
    return 0;
}

// Its callbacks run on the player thread; failed is atomic because it is set there and read on the
// main thread after the event loop ends.
class ListenObserver : public AudioPlayerObserver {
public:
    void onPlayOpened(AudioPlayer*, const QString& path, int streams) override {
        printLine(QStringLiteral("playing %1 (%2 streams)").arg(path).arg(streams));
    }
    void onPlayOpenFailed(AudioPlayer* player) override {
        failed = true;
        printLine(QStringLiteral("cannot open %1").arg(player->path()));
        // A failed open also ends the event loop, and failed makes runListen return 1 without the
        // "finished" line.
        quit();
    }
    void onPlayFinished(AudioPlayer*) override { quit(); }
    static void quit() {
        // Player thread: the main thread stops the player.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }
    std::atomic<bool> failed{false};
};

int runListen(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("output device (sink name)"),
                                    QStringLiteral("NAME"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("show the log lines"));
    parser.addOptions({output, verbose});
    if (!parser.parse(QStringList{QStringLiteral("listen")} + arguments) ||
        parser.positionalArguments().size() != 1) {
        QTextStream(stderr) << "quorvactl listen: "
                            << (parser.errorText().isEmpty() ? QStringLiteral("one URL or file expected")
                                                             : parser.errorText())
                            << "\nusage: quorvactl listen [--output NAME] [--verbose] URL|FILE\n";
        return 2;
    }
    g_verbose = parser.isSet(verbose);
    qInstallMessageHandler(messageHandler);
    ListenObserver observer;
    AudioPlayer player;
    player.setPath(parser.positionalArguments().first());
    player.setOutput(parser.value(output));
    player.setObserver(&observer);
    SignalWatcher watcher;
    // A signal prints its number and ends the loop; since failed stays false, the command then
    // reports the played time and exits 0.
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, [](int number) {
        printLine(QStringLiteral("stopped by signal %1").arg(number));
        QCoreApplication::quit();
    });
    player.play();
    QCoreApplication::exec();
    // The played time is read before stop.
    const double seconds = player.playedSeconds();
    player.stop();
    if (observer.failed.load()) {
        return 1;
    }
    // Seconds with two decimals.
    printLine(QStringLiteral("finished after %1 s").arg(seconds, 0, 'f', 2));
    return 0;
}

}  // namespace

QUORVACTL_COMMAND("audio-devices", "[--json]",
                  "list the capture (0) and loopback (1) devices for capture zones", runAudioDevices);
QUORVACTL_COMMAND("listen", "[--output NAME] [--verbose] URL|FILE",
                  "play a stream or file on this PC's output until it ends (or Ctrl-C)", runListen);
