#pragma once
// Moves the calling thread into a named network namespace for the life of the object, so that a
// test can create sockets (and start threads) there while the rest of the process stays put.

#include <QString>

namespace qamtest {

class NetnsScope {
public:
    explicit NetnsScope(const QString& netns);
    ~NetnsScope();  // back to the namespace the thread was in
    NetnsScope(const NetnsScope&) = delete;
    NetnsScope& operator=(const NetnsScope&) = delete;
    bool ok() const { return m_ok; }

private:
    int m_original = -1;
    bool m_ok = false;
};

}  // namespace qamtest
