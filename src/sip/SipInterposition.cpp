// Before any Qt header: Qt's "emit" keyword is a member name of the ANTLR lexer.
#include <antlr3.h>

#include "sip/SipInterposition.h"

#include <bctoolbox/port.h>
#include <dlfcn.h>

namespace {

struct Interposed {
    const char* name;
    void* ours;
};

// Our definitions, as this program's own code reaches them (bound when the program was linked).
const Interposed kInterposed[] = {
    {"bctbx_recvfrom", reinterpret_cast<void*>(&bctbx_recvfrom)},
    {"bctbx_sendto", reinterpret_cast<void*>(&bctbx_sendto)},
    {"antlr3ParserNewStream", reinterpret_cast<void*>(&antlr3ParserNewStream)},
    {"antlr3LexerNewStream", reinterpret_cast<void*>(&antlr3LexerNewStream)},
};

}  // namespace

namespace SipInterposition {

QStringList foreignSymbols() {
    QStringList foreign;
    for (const Interposed& symbol : kInterposed) {
        // The libraries' calls go through the same global lookup: anything else found first wins.
        if (::dlsym(RTLD_DEFAULT, symbol.name) != symbol.ours) {
            foreign.append(QString::fromLatin1(symbol.name));
        }
    }
    return foreign;
}

}  // namespace SipInterposition
