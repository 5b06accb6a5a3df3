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
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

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
    std::unordered_map<std::string, int> perAddress;  // open connections by client address
    std::unordered_map<uint64_t, std::weak_ptr<WebClosable>> live;
    uint64_t nextId = 0;
    bool stopping = false;
    int64_t lastRefusalLogMs = 0;
    std::thread thread;
    std::future<void> finished;
    // Declared last so that it is destroyed first: handlers it still holds may release connections,
    // which update the tables above.
    boost::asio::io_context ioc{1};
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    boost::asio::steady_timer acceptPause{ioc};

    // I/O thread: a connection from address is allowed and counted; false when over a limit.
    bool admit(const std::string& address, uint64_t* id);
    void release(const std::string& address, uint64_t id);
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
            m_core->release(m_address, m_id);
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
