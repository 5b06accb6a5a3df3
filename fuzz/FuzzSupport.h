#pragma once
// Shared set-up of the fuzz targets: one QCoreApplication for the process, log lines written to
// /dev/null (formatted, so the logging of odd input is exercised too), Qt's own messages dropped.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace FuzzSupport {

// Call once from LLVMFuzzerInitialize.
void initialise(int* argc, char*** argv);
// A folder of this process for files a target writes (in /dev/shm when it exists).
QString scratchFolder();
// The input as bytes (copied: Qt may keep pointers past the call).
inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

}  // namespace FuzzSupport
