// "quorvactl version": the program version, where its data lives, and whether the SIP port's guard
// is in place in this build.
#include <QTextStream>

#include "QuorvactlCommand.h"
#include "core/RDPaths.h"
#include "sip/SipInterposition.h"

namespace {

int runVersion(const QStringList&) {
    QTextStream out(stdout);
    out << "Quorva Audio Manager " << QUORVA_VERSION << '\n';
    out << "data folder: " << RDPaths::dataDirectory() << '\n';
    // A build that hides the program's symbols opens no SIP port: say so where packagers look first.
    const QStringList foreign = SipInterposition::foreignSymbols();
    if (!foreign.isEmpty()) {
        out << "SIP datagram guard: not in place (the libraries call their own "
            << foreign.join(QStringLiteral(", ")) << "); the SIP port will not be opened\n";
        return 1;
    }
    out << "SIP datagram guard: in place\n";
    return 0;
}

}  // namespace

QUORVACTL_COMMAND("version", "", "print the version, the data folder and whether the SIP guard is in place",
                  runVersion);
