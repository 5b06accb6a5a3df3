#pragma once
// Process-wide diagnostic log: one file per run, callable from any thread.
// openLogFile/closeLogFile/initLogging run on the main thread while no other thread logs.

#include <QByteArray>
#include <QString>

// Writes one line "[date time.ms]  file:line(function) message" to the log file, or to the Qt debug
// output when no file is open. Levels below 2 are dropped. Returns 0.
int log(const char* sourceFile, const char* functionName, int line, int level, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Same as log() but takes the compiler's full function signature and prints only the qualified name.
int logPretty(const char* sourceFile, const char* prettyFunction, int line, int level, const char* format,
              ...) __attribute__((format(printf, 5, 6)));

// Closes any open log file and opens path to append to it (another program started in the same second
// may share it), readable by its owner only (0600, whatever the umask); false leaves no file open.
bool openLogFile(const QString& path);
void closeLogFile();
bool isLogFileOpen();

// Start-up step: creates logDirectory, deletes "*.log" files named more than 30 days before today,
// opens "<logDirectory>/yyyyMMddHHmmss.log". Returns the path opened, or empty text on failure.
QString initLogging(const QString& logDirectory);

// Deletes the time-stamped "*.log" files of directory that are older than 30 days; returns their names.
QStringList purgeOldLogs(const QString& directory);

// The part of sourceFile after its last '/' or '\\' (the separator as last character is ignored).
const char* logFileNamePart(const char* sourceFile);

// Copies the qualified function name ("Class::method") out of a compiler signature into buffer.
const char* qualifiedFunctionName(const char* prettyFunction, char* buffer, int size);

// Text a peer or a client chose (a caller's name, an account name) made fit for one log line: printable
// characters only ('?' for the others, so no line breaks or direction marks), at most 64 of them,
// "..." when cut.
QByteArray logSafeText(const QString& text);

// Every call site of the program logs at level 5.
#define RDLOG(...) ::logPretty(__FILE__, __PRETTY_FUNCTION__, __LINE__, 5, __VA_ARGS__)
// For lines whose function name is fixed by the log format ("main", "getDevices").
#define RDLOG_AS(functionName, ...) ::log(__FILE__, functionName, __LINE__, 5, __VA_ARGS__)
