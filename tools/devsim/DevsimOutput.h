#pragma once
// quorva-devsim's event lines on standard output, flushed at once so that a reader sees each line as
// it happens. Main thread.

#include <QString>

namespace DevsimOutput {
void setQuiet(bool quiet);
// One event line (dropped when quiet).
void event(const QString& line);
// A line printed even when quiet (ready line, errors go to standard error).
void always(const QString& line);
void error(const QString& line);
}  // namespace DevsimOutput
