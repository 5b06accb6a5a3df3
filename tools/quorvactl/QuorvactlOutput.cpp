#include "QuorvactlOutput.h"

#include <cstdio>
#include <mutex>

namespace QuorvactlOutput {

namespace {
std::mutex g_mutex;  // lines of different threads must not interleave
}  // namespace

void printLine(const QString& line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void printError(const QString& line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::fputs(qPrintable(line + QLatin1Char('\n')), stderr);
}

}  // namespace QuorvactlOutput

QuorvactlOutput::Line::~Line() {
    m_stream.flush();
    if (m_target == Error) {
        printError(m_text);
    } else {
        printLine(m_text);
    }
}
