#pragma once
// Messages of the libraries we use (belle-sip, FFmpeg) into our log at a matching level, and at most a
// few lines per interval for each origin and kind, so that a flood (bad datagrams, a damaged file
// played in a loop) cannot fill the disk: what is left out is counted, and the count is logged when
// the interval is over. Any thread.

#include <QByteArray>

namespace LibraryLog {

constexpr int kIntervalMs = 10000;
constexpr int kLinesPerInterval = 20;
constexpr int kMaxLineLength = 300;
// Kinds counted apart per origin; further kinds share one count, so that no library can grow the table.
constexpr int kMaxKinds = 64;

// Lines per interval for each origin and kind (kLinesPerInterval per kIntervalMs unless set).
void setBudget(int lines, int intervalMs);

// One log line "(<origin>) <level>: [<kind>] <text>" ("[<kind>] " only when kind is not empty; text
// cut to one printable line), unless origin and kind have used up this interval's lines.
void write(const char* origin, const char* level, const QByteArray& text, const QByteArray& kind = {});
// Logs the counts of lines left out in intervals that are over.
void flush();

// One printable line of at most kMaxLineLength bytes: line ends become spaces, other control bytes '?'.
QByteArray printable(const QByteArray& text);

}  // namespace LibraryLog
