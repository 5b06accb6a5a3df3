#include "platform/CapturePermission.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace CapturePermission {

bool canCapture() {
    const int fd = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

QString grantCommand(const QString& executable) {
    return QStringLiteral("setcap cap_net_raw=ep \"%1\"").arg(executable);
}

int grant(const QString& executable, QString* commandLine) {
    QString setcap = QStandardPaths::findExecutable("setcap");
    if (setcap.isEmpty()) {
        setcap = QStandardPaths::findExecutable("setcap", {"/usr/sbin", "/sbin"});
    }
    if (setcap.isEmpty()) {
        setcap = QStringLiteral("setcap");
    }
    QStringList arguments{setcap, QStringLiteral("cap_net_raw=ep"), executable};
    QString program;
    if (::geteuid() == 0) {
        program = arguments.takeFirst();
    } else {
        program = QStandardPaths::findExecutable("pkexec");
        if (program.isEmpty()) {
            return -1;
        }
    }
    if (commandLine) {
        *commandLine = program + ' ' + arguments.join(' ');
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) {
        return -1;
    }
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace CapturePermission
