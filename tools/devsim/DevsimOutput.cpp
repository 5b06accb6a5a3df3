/*
 * Writes the simulator's output lines: event lines get a time stamp and are dropped once quiet is
 * set, while always and error lines print regardless, each flushed immediately.
 */
#include "DevsimOutput.h"

#include <QDateTime>
#include <cstdio>

namespace {
bool g_quiet = false;
}

namespace DevsimOutput {

void setQuiet(bool quiet) {
    g_quiet = quiet;
}

void event(const QString& line) {
    if (!g_quiet) {
        // The stamp is hours, minutes, seconds and milliseconds followed by a space, taken from
        // local time.
        always(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + line);
    }
}

void always(const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void error(const QString& line) {
    std::fputs(("quorva-devsim: " + line).toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace DevsimOutput
