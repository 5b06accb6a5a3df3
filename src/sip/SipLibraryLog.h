#pragma once
// Messages of belle-sip and of its ANTLR parsers (which would print their syntax errors on standard
// error) into our log at a matching level, at most a few lines per interval for each origin
// (core/LibraryLog). Any thread.

#include <QByteArray>
#include <cstdint>

#include "core/LibraryLog.h"

namespace SipLibraryLog {

constexpr int kIntervalMs = LibraryLog::kIntervalMs;
constexpr int kLinesPerInterval = LibraryLog::kLinesPerInterval;
constexpr int kMaxLineLength = LibraryLog::kMaxLineLength;

// From the first call on, belle-sip's warnings and errors and its parsers' syntax errors go to our log.
void install();

// Lines per interval for each origin (kLinesPerInterval per kIntervalMs unless set).
void setBudget(int lines, int intervalMs);

// One log line "<origin> <level>: <text>" (text cut to one printable line), unless origin has
// used up this interval's lines.
void write(const char* origin, const char* level, const QByteArray& text);
// Logs the counts of lines left out in intervals that are over.
void flush();

// How many parsers of its grammars belle-sip has created in this process so far: every reading of a
// message, header or URI text makes one, so it tells whether a datagram reached the parser.
uint64_t parsersCreated();

// While one exists on a thread, library messages of that thread are left out: the guard reads each
// datagram with the stack's own parser first, and the stack's reading then reports any problem once.
class QuietScope {
public:
    QuietScope();
    ~QuietScope();
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
};

}  // namespace SipLibraryLog
