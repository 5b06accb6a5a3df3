#pragma once
// The library functions this program defines in place of belle-sip's toolbox and ANTLR runtime (the
// datagram guard's socket reads and writes, the parsers' error reporting), and the start-up check
// that the dynamic linker really hands the libraries' calls to them. Any thread.

#include <QStringList>

// On each of those definitions: a build that hides the program's symbols (-fvisibility=hidden) must
// still export them, and the linker must keep them although nothing in the program calls them.
#define SIP_INTERPOSED __attribute__((visibility("default"), used))

namespace SipInterposition {

// The names of the interposed functions whose calls would not reach our definition: the process's
// global lookup (dlsym with RTLD_DEFAULT) finds another one, or none. Empty when all are ours.
QStringList foreignSymbols();

}  // namespace SipInterposition
