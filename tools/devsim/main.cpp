// quorva-devsim: simulated audio devices on one network interface, for demonstrations without hardware
// and as the test peer of Quorva Audio Manager's device protocol. See --help.

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <cstdio>

#include "DevsimFrameLink.h"
#include "DevsimHttpServer.h"
#include "DevsimJsonResponder.h"
#include "DevsimOnvifResponder.h"
#include "DevsimOptions.h"
#include "DevsimOutput.h"
#include "platform/SignalWatcher.h"

namespace {

int prefixLength(const QString& netmask) {
    const quint32 mask = QHostAddress(netmask).toIPv4Address();
    int bits = 0;
    for (quint32 bit = 0x80000000u; bit && (mask & bit); bit >>= 1) {
        ++bits;
    }
    return bits > 0 ? bits : 24;
}

// Adds the ONVIF devices' addresses that the interface lacks; returns those added.
QStringList assignAddresses(const DevsimOptions& options) {
    QStringList added;
    for (const auto& device : options.devices) {
        // Only devices that answer the ONVIF probe get an address on the interface.
        if (!device->answersProbe()) {
            continue;
        }
        const QString cidr = QStringLiteral("%1/%2").arg(device->homeIp).arg(prefixLength(device->netmask));
        QProcess ip;
        ip.start(QStringLiteral("ip"), {"addr", "add", cidr, "dev", options.interfaceName});
        // A failed add, for example when the interface already has that address, is left out of
        // the returned list, so the cleanup never deletes an address this run did not add.
        ip.waitForFinished(5000);
        if (ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0) {
            added << cidr;
        }
    }
    return added;
}

void removeAddresses(const QStringList& added, const QString& interfaceName) {
    for (const QString& cidr : added) {
        QProcess::execute(QStringLiteral("ip"), {"addr", "del", cidr, "dev", interfaceName});
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorva-devsim"));
    DevsimOptions options;
    QString error, help;
    // mid(1) drops the program name; an empty error means only help was asked for, which exits 0,
    // while a real mistake exits 2.
    if (!options.parse(app.arguments().mid(1), &error, &help)) {
        if (error.isEmpty()) {
            std::fputs(help.toLocal8Bit().constData(), stdout);
            return 0;
        }
        DevsimOutput::error(error + QStringLiteral(" (see --help)"));
        return 2;
    }
    DevsimOutput::setQuiet(options.quiet);
    // The added addresses are removed again on both exits below: the open failure and the end of
    // the event loop.
    const QStringList added = options.assignAddresses ? assignAddresses(options) : QStringList();
    int json = 0, onvif = 0;
    for (const auto& device : options.devices) {
        json += device->answersFrames() ? 1 : 0;
        onvif += device->answersProbe() ? 1 : 0;
    }

    DevsimFrameLink link;
    DevsimJsonResponder responder(&link, options.devices);
    DevsimOnvifResponder prober(options.devices);
    DevsimHttpServer web(options.devices, options.httpPort);
    // Short-circuits: the frame link opens only when some device answers frames, and the probe
    // responder and web server only when some device answers the probe; the first failure leaves
    // its text in error and skips the rest.
    const bool ok = (json == 0 || link.open(options.interfaceName, &error)) &&
                    (onvif == 0 || (prober.open(options.interfaceName, &error) && web.listen(&error)));
    if (!ok) {
        DevsimOutput::error(error);
        removeAddresses(added, options.interfaceName);
        return 1;
    }
    QObject::connect(&link, &DevsimFrameLink::frameReceived, &responder, &DevsimJsonResponder::onFrame);

    SignalWatcher watcher;
    // A termination signal ends app.exec() instead of killing the process, so the added addresses
    // are still removed.
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &app,
                     [](int) { QCoreApplication::quit(); });

    // Per-device lines are printed only for up to 20 devices; larger runs get just the summary
    // line.
    if (options.devices.size() <= 20) {
        for (const auto& d : options.devices) {
            DevsimOutput::event(QStringLiteral("device %1: %2 %3 %4 \"%5\" %6")
                                    .arg(d->index)
                                    .arg(d->kindText(), d->macText(), d->ip, d->name, d->type));
        }
    }
    DevsimOutput::always(
        QStringLiteral(
            "quorva-devsim ready on %1: %2 devices (%3 answering the JSON search, %4 the ONVIF probe)")
            .arg(options.interfaceName)
            .arg(options.devices.size())
            .arg(json)
            .arg(onvif));
    const int code = app.exec();
    removeAddresses(added, options.interfaceName);
    return code;
}
