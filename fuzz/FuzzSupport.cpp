#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

#include "core/RDLog.h"

namespace FuzzSupport {

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

QTemporaryDir* g_scratch = nullptr;

}  // namespace

void initialise(int* argc, char*** argv) {
    static QCoreApplication* app = nullptr;
    if (app) {
        return;
    }
    qInstallMessageHandler(dropMessage);
    app = new QCoreApplication(*argc, *argv);
    openLogFile(QStringLiteral("/dev/null"));
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_scratch = new QTemporaryDir(base + QStringLiteral("/quorva-fuzz-XXXXXX"));
    std::atexit([] {
        delete g_scratch;  // removes the folder
        g_scratch = nullptr;
    });
}

QString scratchFolder() {
    return g_scratch ? g_scratch->path() : QDir::tempPath();
}

}  // namespace FuzzSupport
