#pragma once
// Daily log files for programs that run for months: once a log was opened by initLogging, the first
// line of a new day goes into a new file "<log folder>/yyyyMMddHHmmss.log", and files named more than
// 30 days before that day are deleted, as at start-up. Any thread; the log lines call it themselves.

#include <QDateTime>

// Starts a new log file when now is on a later day than the open file; true when it did.
bool rotateLogIfNewDay(const QDateTime& now);
