#pragma once
// Where the program keeps its files. Data (log, Database) lives beside the executable when that
// folder is writable, else in the per-user data folder; QUORVA_DATA_DIR overrides both.
// Read-only resources (language, sounds) are always taken from beside the executable.
// Any thread once the QCoreApplication exists; the data folder is chosen once, on first use.

#include <QString>

namespace RDPaths {

QString applicationDirectory();
// Folder that holds "log" and "Database"; created on first use.
QString dataDirectory();
QString logDirectory();
QString databaseDirectory();
QString languageDirectory();
QString soundsDirectory();
// True when the folder exists (or can be created) and a file can be written in it.
bool isWritableDirectory(const QString& path);
// The rule behind dataDirectory(): the override, else beside the executable when writable, else per user.
QString chooseDataDirectory(const QString& overridden, const QString& besideExecutable,
                            const QString& perUser);

}  // namespace RDPaths
