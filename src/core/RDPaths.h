#pragma once
// Where the program keeps its files. Data (log, Database) lives beside the executable when that
// folder is writable, else in the per-user data folder; QUORVA_DATA_DIR overrides both.
// "conf.ini" follows the data: beside the executable when writable (or in QUORVA_DATA_DIR), else in
// the per-user configuration folder, so every program reads the same settings from any working directory.
// Read-only resources (language, sounds) lie beside the executable in the build folder; installed
// (<prefix>/bin with <prefix>/share/quorva-audio-manager), they come from the share folder and
// nothing is ever written beside the executable, even by root.
// Any thread once the QCoreApplication exists; the data folder is chosen once, on first use.

#include <QString>

namespace RDPaths {

QString applicationDirectory();
// Folder that holds "language" and "sounds".
QString readOnlyDataDirectory();
// True when the programs run from an installed prefix rather than from a build folder.
bool isInstalled();
// The folder beside the executable where data may be kept: empty when installed.
QString portableDirectory();
// Folder that holds "log" and "Database"; created on first use.
QString dataDirectory();
QString logDirectory();
QString databaseDirectory();
QString languageDirectory();
QString soundsDirectory();
// The settings file; on first use an older "./conf.ini" of the working directory is copied there
// when the file does not exist yet.
QString configurationFile();
// True when the folder exists (or can be created) and a file can be written in it.
bool isWritableDirectory(const QString& path);
// The rule behind dataDirectory(): the override, else beside the executable when writable, else per user.
QString chooseDataDirectory(const QString& overridden, const QString& besideExecutable,
                            const QString& perUser);
// The rule behind readOnlyDataDirectory(): the executable's folder when it holds "language", else the
// installed share folder of the same prefix when that exists, else the executable's folder.
QString chooseReadOnlyDataDirectory(const QString& executableDirectory);
// The rule behind configurationFile(): beside the data when it is overridden or beside the executable,
// else in perUserConfig.
QString chooseConfigurationFile(const QString& overriddenData, const QString& besideExecutable,
                                const QString& perUserConfig);
// Copies legacy to target when target does not exist and legacy is a readable file; true when copied.
bool migrateConfiguration(const QString& legacy, const QString& target);

}  // namespace RDPaths
