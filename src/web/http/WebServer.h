#pragma once
// The HTTP and HTTPS server of the web interface (Boost.Beast over Asio on one I/O thread of its own,
// OpenSSL with TLS 1.2 or newer). Every size and time is bounded: connections in all and per client
// address, header bytes, body bytes (in memory or streamed to a file), and the time a client may
// take for its header, its body, a response to be read, and between WebSocket messages, so that slow
// or half-open clients are dropped. What requests mean is the WebHandler's business.
// start/stop/port: the owner's thread. The handler is called on the I/O thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/http/WebMessage.h"
#include "web/http/WebSocketChannel.h"

struct WebServerLimits {
    int maxConnections = 256;           // open sockets in all (WebSockets included)
    int maxConnectionsPerAddress = 64;  // from one client address (browsers open 6 per site)
    // Of maxConnections, kept for connections that show a signed-in session: past the others' share
    // a new connection is let in only if its first request carries a valid session (at most half).
    int reservedForSessions = 64;
    size_t maxHeaderBytes = 16 * 1024;  // request line and header fields together
    uint64_t maxBodyBytes = 64 * 1024;  // a body read into memory, unless the plan says otherwise
    std::chrono::milliseconds headerTimeout{10000};    // for a whole header, also between requests
    std::chrono::milliseconds bodyTimeout{30000};      // for a whole body read into memory
    std::chrono::milliseconds writeTimeout{30000};     // for a response to be taken by the client
    std::chrono::milliseconds responseTimeout{30000};  // for the application to answer
    std::chrono::milliseconds tlsHandshakeTimeout{10000};
    std::chrono::milliseconds webSocketIdleTimeout{30000};  // silence (pings unanswered) before a drop
};

struct WebServerOptions {
    std::string address = "127.0.0.1";  // an IPv4 or IPv6 address to listen on
    uint16_t port = 8080;               // 0: any free port (see WebServer::port)
    std::string tlsCertificateFile;     // PEM chain; with tlsKeyFile, the server speaks HTTPS only
    std::string tlsKeyFile;
    // Peers whose X-Forwarded-For/-Proto/-Host are believed (a reverse proxy); nobody else's are.
    std::vector<std::string> trustedProxies;
    WebServerLimits limits;
};

// Where a request's body may go, decided once its header is in (I/O thread).
struct WebBodyPlan {
    std::optional<WebResponse> refuse;     // answer this instead; the body is not read
    uint64_t maxBytes = 0;                 // 0: WebServerLimits::maxBodyBytes
    std::string toFile;                    // a new file to write the body to (must not exist); empty: memory
    std::chrono::milliseconds timeout{0};  // 0: WebServerLimits::bodyTimeout
};

class WebHandler {
public:
    virtual ~WebHandler() = default;
    // A request with a body: where its body may go.
    virtual WebBodyPlan planBody(const WebRequest& head) = 0;
    // A whole request: answer through respond, exactly once, from any thread, within responseTimeout.
    virtual void handle(WebRequest request, WebResponder respond) = 0;
    // A WebSocket upgrade: the socket's handler, or nullptr with *refusal set.
    virtual std::shared_ptr<WebSocketHandler> acceptWebSocket(const WebRequest& head,
                                                              WebResponse* refusal) = 0;
    // True when the request carries a valid session (its connection may use the share kept for them).
    virtual bool hasSession(const WebRequest& head) = 0;
    // Headers added to every response (security policy); the handler's own headers come after them.
    virtual std::vector<std::pair<std::string, std::string>> commonHeaders(bool secure) const = 0;
};

// What limits and log summaries count a client by: an IPv4 address as it is, an IPv6 address by its
// /64 (one host usually holds a whole /64), anything else as it is.
std::string webAddressKey(const std::string& address);

class WebServer {
public:
    WebServer(WebHandler& handler, WebServerOptions options);
    ~WebServer();  // stops
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Loads the certificate (when given), binds and starts the I/O thread; false with *error.
    bool start(std::string* error);
    // Closes the listening socket and every connection, then ends the I/O thread.
    void stop();
    uint16_t port() const;
    bool isTls() const;
    int openConnections() const;

    // "ADDRESS:PORT" or "[IPv6]:PORT" into options; false with *error.
    static bool parseListenAddress(const std::string& text, WebServerOptions* options, std::string* error);

    struct Core;  // the I/O side (WebServerCore.h)

private:
    WebHandler& m_handler;
    WebServerOptions m_options;
    std::shared_ptr<Core> m_core;
};
