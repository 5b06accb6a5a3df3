// "quorvactl version": the program version and where its data lives.
#include <QTextStream>

#include "QuorvactlCommand.h"
#include "core/RDPaths.h"

namespace {

int runVersion(const QStringList&) {
    QTextStream out(stdout);
    out << "Quorva Audio Manager " << QUORVA_VERSION << '\n';
    out << "data folder: " << RDPaths::dataDirectory() << '\n';
    return 0;
}

}  // namespace

QUORVACTL_COMMAND("version", "", "print the version and the data folder", runVersion);
