#pragma once
// Whole lines on standard output and standard error for the sub-commands, whose observers print from the
// engine's threads while the main thread prints too. Any thread.

#include <QString>

namespace QuorvactlOutput {

// line and a newline on standard output, flushed at once.
void printLine(const QString& line);
// line and a newline on standard error.
void printError(const QString& line);

}  // namespace QuorvactlOutput
