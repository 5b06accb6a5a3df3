// Entry point of Quorva Audio Manager: start-up in a fixed order, the event loop, shutdown in
// the reverse order.

#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QMessageBox>
#include <QThread>
#include <QTime>
#include <vector>

#include "MainWindow.h"
#include "UI/kit/CapturePermissionDialog.h"
#include "app/ProcessServices.h"
#include "core/RDLocalize.h"
#include "core/RDLog.h"
#include "media/FfmpegLog.h"
#include "platform/CapturePermission.h"
#include "platform/SecureStart.h"
#include "platform/SignalWatcher.h"
#include "platform/SingleInstance.h"

namespace {

// Set in the environment of the start that follows a granted permission, so that a grant without
// effect (a file system without capabilities, a restricted session) is reported once, not looped.
const char* const kRestartedVariable = "QUORVA_CAPTURE_RESTARTED";

enum class CaptureCheck { Allowed, Declined, Failed, Granted };

void showGrantFailure(const QString& program, const QString& reason) {
    QMessageBox::warning(
        nullptr, translate("Quorva Audio Manager"),
        translate("The capture permission could not be granted (%1). Devices cannot be found until an "
                  "administrator runs this command and the program is started again:")
                .arg(reason) +
            QStringLiteral("\n\n") + CapturePermission::grantCommand(program));
}

// Offers to grant the raw-frame capture permission the device search needs; start-up goes on
// whatever the answer.
CaptureCheck checkCapturePermission() {
    if (CapturePermission::canCapture()) {
        return CaptureCheck::Allowed;
    }
    const QString program = QCoreApplication::applicationFilePath();
    if (qEnvironmentVariableIsSet(kRestartedVariable)) {
        RDLOG_AS("main", "capture permission granted but still missing after the restart\n");
        showGrantFailure(program, translate("it was granted, but this session does not pass it on"));
        return CaptureCheck::Failed;
    }
    CapturePermissionDialog dialog;
    dialog.setMessage(
        translate("Quorva Audio Manager finds and sets up devices with raw network frames, which "
                  "needs the capture permission (CAP_NET_RAW, nothing else). Allow it now? "
                  "The program then starts again.") +
        QStringLiteral("\n\n") + CapturePermission::grantCommand(program));
    if (dialog.exec() != QDialog::Accepted) {
        return CaptureCheck::Declined;
    }
    QString command;
    const int code = CapturePermission::grant(program, &command);
    RDLOG_AS("main", "pcap %s execute %d\n", qPrintable(command.isEmpty() ? program : command), code);
    if (code == 0) {
        return CaptureCheck::Granted;
    }
    showGrantFailure(program, command.isEmpty() ? translate("pkexec is not installed")
                                                : translate("the command ended with code %1").arg(code));
    return CaptureCheck::Failed;
}

// Replaces this process with a new start of the program, which gets the permission just granted
// (file capabilities take effect only when a program is started). Returns only when that failed.
void restartForCapture(SingleInstance& instance) {
    RDLOG_AS("main", "restarting to take up the capture permission\n");
    // Log files are named after the start second: start in the next one so this run's log stays.
    QThread::msleep(1000 - QTime::currentTime().msec() + 10);
    ProcessServices::stopDataServices();
    ProcessServices::stopLogging();
    instance.release();
    qputenv(kRestartedVariable, "1");
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    std::vector<QByteArray> arguments;
    for (const QString& argument : QCoreApplication::arguments()) {
        arguments.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    ::execv(program.constData(), argv.data());
    qWarning("restart of %s failed", program.constData());
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before Qt reads them: a start with the capture permission loads no plug-in the caller names.
    SecureStart::dropCodeLoadingVariables();
    SecureStart::dropCodeLoadingArguments(&argc, argv);
    QApplication app(argc, argv);

    SingleInstance instance;
    if (!instance.tryAcquire()) {
        // The running program comes to the front (from the tray if hidden); this one says why it ends.
        const bool asked = instance.requestActivation();
        qInfo("another start is running%s", asked ? "; asked it to show its window" : "");
        QMessageBox::warning(nullptr, QStringLiteral("Waring"), QStringLiteral("Program already running"),
                             QMessageBox::Ok);
        return -1;
    }
    QApplication::setFont(QFont(QStringLiteral("Arial"), 9));

    ProcessServices::startLogging();
    FfmpegLog::install();
    RDLOG("Quorva Audio Manager %s starting in %s\n", QUORVA_VERSION,
          qPrintable(QCoreApplication::applicationDirPath()));
    ProcessServices::startDataServices();
    ProcessServices::loadConfiguration();
    if (checkCapturePermission() == CaptureCheck::Granted) {
        restartForCapture(instance);
        return 1;  // the restart could not be started; nothing is left running
    }

    int exitCode = 0;
    {
        MainWindow window;
        // Watching for SIGTERM before the window is reported shown: whoever waits for that line may stop us.
        SignalWatcher watcher;
        QObject::connect(&watcher, &SignalWatcher::terminationRequested, &app, [](int number) {
            RDLOG_AS("main", "signal %d, shutting down\n", number);
            // exit(), not quit(): quit() asks every window to close, and the main window asks the user.
            QApplication::exit(0);
        });
        QObject::connect(&instance, &SingleInstance::activationRequested, &window, [&window] {
            RDLOG_AS("main", "another start asked for the window\n");
            window.showFromTray();
        });
        if (!instance.listenForActivation()) {
            RDLOG_AS("main", "no activation socket at %s\n", qPrintable(instance.socketPath()));
        }
        window.showMaximized();
        RDLOG_AS("main", "main window shown\n");
        QObject::connect(&window, &MainWindow::sipPortChanged, [](int port) {
            RDLOG_AS("main", "sip port changed to %d, restarting the SIP trunk\n", port);
            ProcessServices::restartSipTrunk(port);
        });
        exitCode = app.exec();
    }

    ProcessServices::stopDataServices();
    RDLOG_AS("main", "exit %d\n", exitCode);
    ProcessServices::stopLogging();
    return exitCode;
}
