// conf.ini as the program reads it at start-up: the file opened, the defaults added and written
// back, then the four settings read. Qt keeps a parsed copy of a settings file while its time stamp
// and size stay the same: each input gets a time stamp of its own, so that it is parsed afresh.

#include <QDateTime>
#include <QFile>

#include "FuzzSupport.h"
#include "core/RDConfigure.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qint64 serial = 0;
    const QString path = FuzzSupport::scratchFolder() + QStringLiteral("/conf.ini");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(FuzzSupport::bytes(data, size)) != qint64(size) ||
            !file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000 + ++serial, Qt::UTC),
                              QFileDevice::FileModificationTime)) {
            __builtin_trap();  // the scratch folder must be writable: nothing would be tested
        }
    }
    {
        RDConfigure settings(path);
        settings.initDefaults();
        (void)settings.language();
        (void)settings.network();
        (void)settings.runAtStartup();
        (void)settings.localSipPort();
    }
    return 0;
}
