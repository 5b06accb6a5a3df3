#include "web/WebLogTail.h"

#include <QFile>

namespace WebLogTail {

namespace {

// Whole lines of bytes read from offset start; a partial last line is left for next time.
Chunk wholeLines(const QByteArray& bytes, qint64 start, bool dropFirst) {
    Chunk chunk;
    const qsizetype lastNewline = bytes.lastIndexOf('\n');
    if (lastNewline < 0) {
        chunk.end = start;
        return chunk;
    }
    QList<QByteArray> lines = bytes.left(lastNewline).split('\n');
    if (dropFirst && !lines.isEmpty()) {
        lines.removeFirst();  // began in the middle of a line
    }
    for (const QByteArray& line : lines) {
        chunk.lines << QString::fromUtf8(line).remove(QLatin1Char('\r'));
    }
    chunk.end = start + lastNewline + 1;
    return chunk;
}

}  // namespace

Chunk last(const QString& path, int count) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const qint64 size = file.size();
    const qint64 start = std::max<qint64>(0, size - kMaxBytes);
    file.seek(start);
    Chunk chunk = wholeLines(file.read(kMaxBytes), start, start > 0);
    if (chunk.lines.size() > count) {
        chunk.lines = chunk.lines.mid(chunk.lines.size() - count);
    }
    return chunk;
}

Chunk since(const QString& path, qint64 offset) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return {QStringList(), std::max<qint64>(0, offset)};
    }
    const qint64 start = file.size() < offset ? 0 : offset;
    file.seek(start);
    Chunk chunk = wholeLines(file.read(kMaxBytes), start, false);
    if (chunk.lines.size() > kMaxLines) {
        chunk.lines = chunk.lines.mid(chunk.lines.size() - kMaxLines);
    }
    return chunk;
}

}  // namespace WebLogTail
