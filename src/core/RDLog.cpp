#include "core/RDLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/RDLogRotation.h"

namespace {

constexpr int kBufferSize = 4096;
constexpr int kMinimumLevel = 2;
constexpr int kKeepDays = 30;

std::atomic<FILE*> g_logFile{nullptr};

// Daily files: the folder initLogging opened in (empty: no rotation) and the day of the open file.
// Files replaced by a rotation stay open until the log is closed, since another thread may still be
// writing its line into one.
std::mutex g_rotationMutex;
QString g_rotationFolder;
std::atomic<qint64> g_fileDay{0};
std::vector<FILE*> g_retiredFiles;

QStringList purgeOldLogsBefore(const QString& directory, const QDate& today);

// Opens path like fopen "a+", readable and writable by its owner only: the log holds device traffic
// for 30 days. Two programs started in the same second share the name: each appends, so neither
// wipes the other's lines; the file loses any wider mode it had.
FILE* openPrivateLog(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return nullptr;
    }
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        qWarning("log %s: cannot make it private: %s", qPrintable(path), std::strerror(errno));
    }
    FILE* file = ::fdopen(fd, "a+");
    if (!file) {
        ::close(fd);
    }
    return file;
}

int vlogLine(const char* sourceFile, const char* functionName, int line, int level, const char* format,
             va_list args) {
    if (level < kMinimumLevel) {
        return 0;
    }
    char buffer[kBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    if (g_fileDay.load() != 0 && date.toJulianDay() > g_fileDay.load()) {
        rotateLogIfNewDay(now);
    }
    int used =
        std::snprintf(buffer, sizeof(buffer), "[%d-%02d-%02d %02d:%02d:%02d.%03d]  %s:%d(%s) ", date.year(),
                      date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec(),
                      logFileNamePart(sourceFile), line, functionName ? functionName : "");
    if (used < 0) {
        used = 0;
    }
    if (used < kBufferSize - 1 && format) {
        std::vsnprintf(buffer + used, sizeof(buffer) - used, format, args);
    }
    buffer[kBufferSize - 1] = '\0';
    FILE* file = g_logFile.load();
    if (file) {
        // Flushed with every line, so that `tail -f` follows the run and a crash loses nothing.
        flockfile(file);
        std::fputs(buffer, file);
        std::fflush(file);
        funlockfile(file);
    } else {
        qDebug("%s", buffer);
    }
    return 0;
}

}  // namespace

const char* logFileNamePart(const char* sourceFile) {
    if (!sourceFile) {
        return "";
    }
    const size_t length = std::strlen(sourceFile);
    if (length < 2) {
        return sourceFile;
    }
    for (size_t i = length - 1; i-- > 0;) {
        if (sourceFile[i] == '/' || sourceFile[i] == '\\') {
            return sourceFile + i + 1;
        }
    }
    return sourceFile;
}

const char* qualifiedFunctionName(const char* pretty, char* buffer, int size) {
    if (!pretty || size <= 0) {
        return "";
    }
    // Work on [pretty, end): drop gcc's " [with T = ...]" and trailing qualifiers such as " const".
    const char* end = pretty + std::strlen(pretty);
    if (const char* with = std::strstr(pretty, " [with ")) {
        end = with;
    }
    while (end > pretty && end[-1] != ')' && end[-1] != '>') {
        --end;
    }
    // The parameter list is the last balanced "(...)" group; the name ends where it opens.
    const char* open = end;
    if (end > pretty && end[-1] == ')') {
        int depth = 0;
        for (const char* p = end; p > pretty; --p) {
            if (p[-1] == ')') {
                ++depth;
            } else if (p[-1] == '(' && --depth == 0) {
                open = p - 1;
                break;
            }
        }
    }
    // The name starts after the last blank (or pointer/reference mark) outside brackets.
    const char* start = pretty;
    int depth = 0;
    for (const char* p = open; p > pretty; --p) {
        const char c = p[-1];
        if (c == '>' || c == ')') {
            ++depth;
        } else if (c == '<' || c == '(') {
            --depth;
        } else if ((c == ' ' || c == '*' || c == '&') && depth == 0) {
            start = p;
            break;
        }
    }
    int length = static_cast<int>(open - start);
    if (length >= size) {
        length = size - 1;
    }
    if (length < 0) {
        length = 0;
    }
    std::memcpy(buffer, start, length);
    buffer[length] = '\0';
    return buffer;
}

int log(const char* sourceFile, const char* functionName, int line, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlogLine(sourceFile, functionName, line, level, format, args);
    va_end(args);
    return 0;
}

int logPretty(const char* sourceFile, const char* prettyFunction, int line, int level, const char* format,
              ...) {
    if (level < kMinimumLevel) {
        return 0;
    }
    char name[256];
    qualifiedFunctionName(prettyFunction, name, sizeof(name));
    va_list args;
    va_start(args, format);
    vlogLine(sourceFile, name, line, level, format, args);
    va_end(args);
    return 0;
}

bool rotateLogIfNewDay(const QDateTime& now) {
    std::lock_guard<std::mutex> lock(g_rotationMutex);
    if (g_rotationFolder.isEmpty() || !g_logFile.load() || now.date().toJulianDay() <= g_fileDay.load()) {
        return false;
    }
    g_fileDay.store(now.date().toJulianDay());  // one attempt per day, even if it fails
    const QString path = QDir(g_rotationFolder).filePath(now.toString("yyyyMMddHHmmss") + ".log");
    FILE* file = openPrivateLog(path);
    if (!file) {
        return false;  // the old file goes on
    }
    g_retiredFiles.push_back(g_logFile.exchange(file));
    purgeOldLogsBefore(g_rotationFolder, now.date());
    return true;
}

bool openLogFile(const QString& path) {
    closeLogFile();
    FILE* file = openPrivateLog(path);
    g_logFile.store(file);
    return file != nullptr;
}

void closeLogFile() {
    std::lock_guard<std::mutex> lock(g_rotationMutex);
    g_rotationFolder.clear();
    g_fileDay.store(0);
    FILE* file = g_logFile.exchange(nullptr);
    if (file) {
        std::fclose(file);
    }
    for (FILE* retired : g_retiredFiles) {
        std::fclose(retired);
    }
    g_retiredFiles.clear();
}

bool isLogFileOpen() {
    return g_logFile.load() != nullptr;
}

static QString logBaseName(const QString& entry) {
    QString name = entry;
    const int separator = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    if (separator >= 0 && separator != name.size() - 1) {
        name = name.mid(separator + 1);
    }
    const int dot = name.lastIndexOf('.');
    if (dot >= 0 && dot != name.size() - 1) {
        name = name.left(dot);
    }
    return name;
}

QStringList purgeOldLogs(const QString& directory) {
    return purgeOldLogsBefore(directory, QDate::currentDate());
}

namespace {

QStringList purgeOldLogsBefore(const QString& directory, const QDate& today) {
    QStringList removed;
    QDir dir(directory);
    const QStringList entries = dir.entryList({"*.log"}, QDir::Files);
    for (const QString& entry : entries) {
        const QDateTime stamp = QDateTime::fromString(logBaseName(entry), "yyyyMMddHHmmss");
        if (!stamp.isValid() || stamp.date().daysTo(today) <= kKeepDays) {
            continue;
        }
        if (dir.remove(entry)) {
            qDebug() << "remove " << entry;
            removed << entry;
        }
    }
    return removed;
}

}  // namespace

QString initLogging(const QString& logDirectory) {
    QDir().mkpath(logDirectory);
    purgeOldLogs(logDirectory);
    const QDateTime now = QDateTime::currentDateTime();
    const QString path = QDir(logDirectory).filePath(now.toString("yyyyMMddHHmmss") + ".log");
    if (!openLogFile(path)) {
        return QString();
    }
    std::lock_guard<std::mutex> lock(g_rotationMutex);
    g_rotationFolder = logDirectory;
    g_fileDay.store(now.date().toJulianDay());
    return path;
}

QByteArray logSafeText(const QString& text) {
    constexpr int kMaxCharacters = 64;
    QString clean;
    for (const QChar c : text.left(kMaxCharacters)) {
        clean += c.isPrint() ? c : QLatin1Char('?');
    }
    return text.size() > kMaxCharacters ? clean.toUtf8() + "..." : clean.toUtf8();
}
