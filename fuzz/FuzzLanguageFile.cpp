// A language file as the program loads it (byte order mark, line ends, "key = value" lines), then
// looked up as the windows do and listed as the options dialog does.

#include <QFile>
#include <QStringList>

#include "FuzzSupport.h"
#include "core/RDLocalize.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    RDLocalize::setLanguageDirectory(FuzzSupport::scratchFolder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = FuzzSupport::scratchFolder() + QStringLiteral("/Fuzzed.txt");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(FuzzSupport::bytes(data, size)) != qint64(size)) {
            __builtin_trap();  // the scratch folder must be writable: nothing would be tested
        }
    }
    if (!RDLocalize::loadLanguage(QStringLiteral("Fuzzed"))) {
        __builtin_trap();  // the file was just written
    }
    (void)RDLocalize::translate(QStringLiteral("Search"));
    (void)RDLocalize::translate(QStringLiteral("fuzzed"));
    QStringList names, displayNames;
    RDLocalize::languageList(names, displayNames);
    RDLocalize::loadLanguage(QStringLiteral("Absent"));  // empties the table: no memory kept between inputs
    return 0;
}
