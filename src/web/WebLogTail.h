#pragma once
// The end of a growing log file, read in bounded pieces: the last lines for the log page, and what
// was added since an offset for pages that follow it. Any thread.

#include <QString>
#include <QStringList>

namespace WebLogTail {

constexpr int kMaxLines = 2000;
constexpr qint64 kMaxBytes = 1024 * 1024;  // read at most this much at a time

struct Chunk {
    QStringList lines;
    qint64 end = 0;  // offset after the last whole line read
};

// The last count lines of path (at most kMaxBytes are read).
Chunk last(const QString& path, int count);
// The whole lines added after offset (a file that shrank starts again from its beginning).
Chunk since(const QString& path, qint64 offset);

}  // namespace WebLogTail
