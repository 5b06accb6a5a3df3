// quorvactl: the command line of Quorva Audio Manager, for installers' scripts and for tests.

#include <QCoreApplication>
#include <QTextStream>
#include <algorithm>

#include "QuorvactlCommand.h"
#include "media/FfmpegLog.h"
#include "platform/SecureStart.h"

namespace QuorvactlRegistry {

static std::vector<QuorvactlCommand>& commands() {
    static std::vector<QuorvactlCommand> list;
    return list;
}

bool add(const QuorvactlCommand& command) {
    commands().push_back(command);
    return true;
}

const std::vector<QuorvactlCommand>& all() {
    return commands();
}

}  // namespace QuorvactlRegistry

namespace {

int printHelp(QTextStream& out) {
    std::vector<QuorvactlCommand> sorted = QuorvactlRegistry::all();
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    out << "usage: quorvactl <command> [options]\n\ncommands:\n";
    for (const QuorvactlCommand& command : sorted) {
        out << "  " << command.name << ' ' << command.usage << "\n      " << command.summary << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before Qt reads them: a start with the capture permission loads no plug-in the caller names.
    const QStringList dropped = SecureStart::dropCodeLoadingVariables();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorva"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorva Audio Manager"));
    // FFmpeg's complaints (a damaged file, a lost stream) go to the log, not between our output lines.
    FfmpegLog::install();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!dropped.isEmpty()) {
        err << "quorvactl: started with raised privileges (the capture permission): ignoring "
            << dropped.join(QStringLiteral(", ")) << Qt::endl;
    }
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty() || arguments.first() == "help" || arguments.first() == "--help" ||
        arguments.first() == "-h") {
        return printHelp(arguments.isEmpty() ? err : out) == 0 && arguments.isEmpty() ? 2 : 0;
    }
    const QString name = arguments.takeFirst();
    for (const QuorvactlCommand& command : QuorvactlRegistry::all()) {
        if (command.name == name) {
            return command.run(arguments);
        }
    }
    err << "quorvactl: unknown command \"" << name << "\"; see \"quorvactl help\"\n";
    return 2;
}
