#pragma once
// Inside of WebServer: the Asio I/O context, the TLS context, the listening socket and the table of
// open connections. Only WebServer.cpp and WebConnection.cpp include it (library types stay here).
// Everything but the atomics runs on the I/O thread.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "web/http/WebRefusalLog.h"
#include "web/http/WebServer.h"

// A connection the server can close at once when it stops.
class WebClosable {
public:
    virtual ~WebClosable() = default;
    virtual void shutdownNow() = 0;
};

struct WebServer::Core : std::enable_shared_from_this<WebServer::Core> {
    Core(WebHandler& handler, WebServerOptions options) : handler(handler), options(std::move(options)) {}

    WebHandler& handler;
    const WebServerOptions options;
    std::optional<boost::asio::ssl::context> tls;
    std::atomic<int> open{0};
    std::atomic<uint16_t> boundPort{0};
    // What the limits know of one open connection.
    struct Slot {
        std::string key;        // per-address count it is in (webAddressKey); empty: none yet (a proxy)
        bool signedIn = false;  // a request of it carried a valid session
        bool probation = false;  // admitted into the share kept for sessions: its first request must show one
        bool waiting = true;     // no request header read yet
        bool proxied = false;    // from a trusted proxy: counted by the client each request names
    };
    std::unordered_map<std::string, int> perAddress;  // open connections by client address key
    std::unordered_map<uint64_t, Slot> connections;
    std::deque<uint64_t> onProbation;  // oldest first; may hold ids that left probation
    int signedIn = 0;                  // connections that showed a session
    std::unordered_map<uint64_t, std::weak_ptr<WebClosable>> live;
    uint64_t nextId = 0;
    bool stopping = false;
    WebRefusalLog refusals;
    std::thread thread;
    std::future<void> finished;
    // Declared last so that it is destroyed first: handlers it still holds may release connections,
    // which update the tables above.
    boost::asio::io_context ioc{1};
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    boost::asio::steady_timer acceptPause{ioc};

    // I/O thread: a connection from address is allowed and counted; false when over a limit. A
    // trusted proxy's connections are counted by the address each request names (checkRequest).
    bool admit(const std::string& address, uint64_t* id);
    // I/O thread, at every request header: counts the connection under the client's address (a trusted
    // proxy's client) and as signed in when the request shows a session; false with *status and
    // *why when the request may not go on (then the connection closes).
    bool checkRequest(uint64_t id, const WebRequest& request, int* status, std::string* why);
    void release(uint64_t id);
    bool isTrustedProxy(const std::string& address) const;
    // Closes the oldest connection still waiting for its first request on probation; false if none.
    bool evictProbation();
    bool isWaitingOnProbation(uint64_t id) const;
    void logRefusal(const std::string& address, const char* why);
};

// The count of one open connection; handed from the HTTP session to the WebSocket session it becomes.
class WebConnectionSlot {
public:
    WebConnectionSlot(WebServer::Core* core, std::string address, uint64_t id)
        : m_core(core), m_address(std::move(address)), m_id(id) {}
    WebConnectionSlot(WebConnectionSlot&& other) noexcept
        : m_core(std::exchange(other.m_core, nullptr)),
          m_address(std::move(other.m_address)),
          m_id(other.m_id) {}
    WebConnectionSlot& operator=(WebConnectionSlot&&) = delete;
    ~WebConnectionSlot() {
        if (m_core) {
            m_core->release(m_id);
        }
    }
    uint64_t id() const { return m_id; }
    const std::string& address() const { return m_address; }

private:
    WebServer::Core* m_core;
    std::string m_address;
    uint64_t m_id;
};

// The request's line and header as the application sees them (WebConnection.cpp); the client's
// address, scheme and host from X-Forwarded-* only when peer is a trusted proxy.
void webFillRequest(const boost::beast::http::request<boost::beast::http::empty_body>& head,
                    const std::string& peer, bool tls, const WebServerOptions& options, WebRequest* request);

// Starts serving an accepted socket (plain HTTP, or TLS first when the server has a certificate).
void webStartSession(WebServer::Core& core, boost::asio::ip::tcp::socket socket, WebConnectionSlot slot);
