// The Cookie header of a request and the session table it is looked up in: any header, any value;
// only well-formed ids reach the table, and a made-up id never finds a session.
// Input: a Cookie header.

#include <cstdlib>

#include "FuzzSupport.h"
#include "web/auth/WebSessions.h"
#include "web/http/WebCookies.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static WebSessions sessions;
    static const QByteArray real = [] {
        WebSession session;
        session.account = QStringLiteral("alice");
        return sessions.create(session, 1000);
    }();
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"quorva-session", "__Host-quorva-session"}) {
        const std::optional<std::string> value = WebCookies::find(header, name);
        if (!value) {
            continue;
        }
        require(value->find(';') == std::string::npos);
        const QByteArrayView id(value->data(), static_cast<qsizetype>(value->size()));
        const std::optional<WebSession> found = sessions.find(id, 2000, false);
        require(!found ||
                (WebSessions::isWellFormed(id) && QByteArray(value->data(), value->size()) == real));
    }
    return 0;
}
