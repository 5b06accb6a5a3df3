#pragma once
// Sub-commands of quorvactl. Each area of the program adds its commands in a file of its own in this
// folder with QUORVACTL_COMMAND; main.cpp dispatches on the first argument.

#include <QString>
#include <QStringList>
#include <vector>

struct QuorvactlCommand {
    QString name;     // first argument, e.g. "discover"
    QString usage;    // argument synopsis shown by "quorvactl help"
    QString summary;  // one line
    // Runs with the arguments after the command name; returns the process exit status.
    int (*run)(const QStringList& arguments);
};

namespace QuorvactlRegistry {
bool add(const QuorvactlCommand& command);
const std::vector<QuorvactlCommand>& all();
}  // namespace QuorvactlRegistry

#define QUORVACTL_CONCAT_(a, b) a##b
#define QUORVACTL_CONCAT(a, b) QUORVACTL_CONCAT_(a, b)
#define QUORVACTL_COMMAND(name, usage, summary, function)                                       \
    static const bool QUORVACTL_CONCAT(quorvactlRegistered, __LINE__) = QuorvactlRegistry::add( \
        QuorvactlCommand{QStringLiteral(name), QStringLiteral(usage), QStringLiteral(summary), function})
