// Entry point of Quorva Audio Manager: start-up in a fixed order, the event loop, shutdown in
// the reverse order.

#include <QApplication>
#include <QFont>
#include <QMessageBox>

#include "MainWindow.h"
#include "RDCapturePermission.h"
#include "RDLocalize.h"
#include "RDLog.h"
#include "RDServices.h"
#include "RDSignalWatcher.h"
#include "RDSingleInstance.h"
#include "RDWinPcapInstallDialog.h"

namespace {

// Offers to grant the raw-frame capture permission the device search needs; start-up goes on
// whatever the answer.
void checkCapturePermission() {
    if (RDCapturePermission::canCapture()) {
        return;
    }
    const QString program = QCoreApplication::applicationFilePath();
    RDWinPcapInstallDialog dialog;
    dialog.setMessage(translate("Quorva Audio Manager may not capture network frames, so devices cannot be "
                                "found. Allow it now?") +
                      QStringLiteral("\n\n") + RDCapturePermission::grantCommand(program));
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    QString command;
    const int code = RDCapturePermission::grant(program, &command);
    RDLOG_AS("main", "pcap %s execute %d\n", qPrintable(command.isEmpty() ? program : command), code);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);

    RDSingleInstance instance;
    if (!instance.tryAcquire()) {
        QMessageBox::warning(nullptr, QStringLiteral("Waring"), QStringLiteral("Program already running"),
                             QMessageBox::Ok);
        return -1;
    }
    QApplication::setFont(QFont(QStringLiteral("Arial"), 9));

    RDServices::startLogging();
    RDLOG("Quorva Audio Manager %s starting in %s\n", QUORVA_VERSION,
          qPrintable(QCoreApplication::applicationDirPath()));
    RDServices::startDataServices();
    RDServices::loadConfiguration();
    checkCapturePermission();

    int exitCode = 0;
    {
        MainWindow window;
        window.showMaximized();
        RDLOG_AS("main", "main window shown\n");
        RDSignalWatcher watcher;
        QObject::connect(&watcher, &RDSignalWatcher::terminationRequested, &app, [](int number) {
            RDLOG_AS("main", "signal %d, shutting down\n", number);
            // exit(), not quit(): quit() asks every window to close, and the main window asks the user.
            QApplication::exit(0);
        });
        exitCode = app.exec();
    }

    RDServices::stopDataServices();
    RDLOG_AS("main", "exit %d\n", exitCode);
    RDServices::stopLogging();
    return exitCode;
}
