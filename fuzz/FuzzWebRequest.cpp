// Raw bytes of one connection to the web server, read as the server reads them (Beast's parser with
// our header and body limits, the target checks, the trusted-proxy rules), several requests in a row
// as a keep-alive connection sends them; then what the application reads of each: the session cookie,
// the Origin check, the client's address.
// Input: the first byte picks the peer (a trusted proxy or not) and TLS; the rest is the bytes.

#include <cstdlib>

#include "FuzzSupport.h"
#include "web/WebApp.h"
#include "web/http/WebCookies.h"
#include "web/http/WebRequestReader.h"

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
    if (size < 1) {
        return 0;
    }
    WebServerOptions options;
    options.limits.maxHeaderBytes = 4096;
    options.limits.maxBodyBytes = 2048;
    options.trustedProxies = {"10.0.0.1"};
    const std::string peer = (data[0] & 1) ? "10.0.0.1" : "192.0.2.5";
    const bool tls = (data[0] & 2) != 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<WebReadRequest> requests = webReadRequests(bytes, options, peer, tls);
    for (const WebReadRequest& read : requests) {
        if (read.refusal != 0) {
            require(!read.error.empty());
            continue;
        }
        const WebRequest& request = read.request;
        require(request.body.size() <= options.limits.maxBodyBytes);
        require(!request.path.empty() && request.path.front() == '/');
        require(peer == "10.0.0.1" || request.peerAddress == peer);  // only a trusted proxy may say otherwise
        const std::optional<std::string> cookie =
            WebCookies::find(request.joinedHeader("cookie"), WebApp::sessionCookieName(request.secure));
        require(!cookie || cookie->find(';') == std::string::npos);
        (void)WebApp::isSameOrigin(request, {QStringLiteral("https://pa.example")});
    }
    return 0;
}
