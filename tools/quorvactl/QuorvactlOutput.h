#pragma once
// Whole lines on standard output and standard error for the sub-commands, whose observers print from the
// engine's threads while the main thread prints too. Any thread.

#include <QString>
#include <QTextStream>

namespace QuorvactlOutput {

// line and a newline on standard output, flushed at once.
void printLine(const QString& line);
// line and a newline on standard error.
void printError(const QString& line);

// One line built with << and printed whole (with its newline) when the statement ends, so that a
// thread's line is never cut by another's: errLine() << "quorvactl x: " << reason;
class Line {
public:
    enum Target { Output, Error };
    explicit Line(Target target) : m_target(target), m_stream(&m_text) {}
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    template <typename T>
    Line& operator<<(const T& value) {
        m_stream << value;
        return *this;
    }

private:
    Target m_target;
    QString m_text;
    QTextStream m_stream;
};

inline Line outLine() {
    return Line(Line::Output);
}
inline Line errLine() {
    return Line(Line::Error);
}

}  // namespace QuorvactlOutput
