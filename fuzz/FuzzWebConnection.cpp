// One client connection of the web server, driven as a client drives it: bytes of requests (several
// in a row, pipelined, bodies, "Expect: 100-continue", WebSocket upgrades and frames) written in
// pieces into one end of a socket pair whose other end the server's HTTP session serves, its answers
// read meanwhile. A handler of our own answers at once, plans bodies, accepts WebSockets on /ws and
// knows a session by its cookie. After each input every connection must have ended and given back its
// count, and what came back must be HTTP answers.
// Input: the first byte picks how the bytes are cut into writes and whether the client then closes at
// once or first stays silent for a while (the time-outs act); the rest is the bytes.

#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "web/http/WebServerCore.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class EchoSocket : public WebSocketHandler {
public:
    void opened(std::shared_ptr<WebSocketPeer> peer) override {
        m_peer = std::move(peer);
        m_peer->send("hello");
    }
    void received(std::string message, bool binary) override {
        if (message == "close") {
            m_peer->close(1000, "asked to");
        } else {
            m_peer->send(std::move(message), binary);
        }
    }
    void closed() override { m_peer.reset(); }

private:
    std::shared_ptr<WebSocketPeer> m_peer;
};

class FuzzHandler : public WebHandler {
public:
    WebBodyPlan planBody(const WebRequest& head) override {
        WebBodyPlan plan;
        if (head.path == "/refuse") {
            plan.refuse = WebResponse::error(403, "no");
        }
        return plan;
    }
    void handle(WebRequest request, WebResponder respond) override {
        if (request.path == "/late") {
            return;  // never answered: the response time-out answers
        }
        WebResponse response = WebResponse::json(200, "{\"length\":" + std::to_string(request.body.size()) + "}");
        response.close = request.path == "/close";
        respond(std::move(response));
    }
    std::shared_ptr<WebSocketHandler> acceptWebSocket(const WebRequest& head, WebResponse* refusal) override {
        if (head.path != "/ws") {
            *refusal = WebResponse::error(404, "no WebSocket here");
            return nullptr;
        }
        return std::make_shared<EchoSocket>();
    }
    bool hasSession(const WebRequest& head) override {
        return head.header("cookie").find("s=1") != std::string::npos;
    }
    std::vector<std::pair<std::string, std::string>> commonHeaders(bool) const override {
        return {{"X-Content-Type-Options", "nosniff"}};
    }
};

WebServerOptions fuzzOptions() {
    WebServerOptions options;
    options.limits.maxConnections = 4;
    options.limits.reservedForSessions = 2;
    options.limits.maxHeaderBytes = 2048;
    options.limits.maxBodyBytes = 1024;
    options.limits.headerTimeout = std::chrono::milliseconds(30);
    options.limits.bodyTimeout = std::chrono::milliseconds(30);
    options.limits.writeTimeout = std::chrono::milliseconds(30);
    options.limits.responseTimeout = std::chrono::milliseconds(30);
    options.limits.webSocketIdleTimeout = std::chrono::milliseconds(60);
    options.trustedProxies = {"unknown"};  // the socket pair has no address: its requests name one
    return options;
}

// Reads what the server wrote so far, without waiting.
void readSome(int fd, std::string* answers) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            return;
        }
        if (answers->size() < 1024 * 1024) {
            answers->append(buffer, static_cast<size_t>(n));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16384) {
        return 0;
    }
    const size_t piece = 1 + (data[0] & 0x3f) * 16;  // bytes per write
    const bool closes = (data[0] & 0x40) == 0;       // else the client falls silent
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    FuzzHandler handler;
    auto core = std::make_shared<WebServer::Core>(handler, fuzzOptions());
    int pair[2];
    require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    boost::asio::ip::tcp::socket socket(core->ioc);
    socket.assign(boost::asio::ip::tcp::v4(), pair[0]);
    uint64_t id = 0;
    require(core->admit("unknown", &id));
    webStartSession(*core, std::move(socket), WebConnectionSlot(core.get(), "unknown", id));

    std::string answers;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view chunk = bytes.substr(at, piece);
        (void)::send(pair[1], chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        core->ioc.poll();
        readSome(pair[1], &answers);
    }
    if (!closes) {
        core->ioc.run_for(std::chrono::milliseconds(100));  // the time-outs end a silent client
        readSome(pair[1], &answers);
    }
    ::shutdown(pair[1], SHUT_WR);
    // Until the server has ended the connection (a close, an answer with close, or a time-out).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (core->open.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        core->ioc.run_for(std::chrono::milliseconds(5));
        readSome(pair[1], &answers);
    }
    require(core->open.load() == 0);  // every connection gave its count back
    require(answers.empty() || answers.rfind("HTTP/1.", 0) == 0);
    ::close(pair[1]);
    return 0;
}
