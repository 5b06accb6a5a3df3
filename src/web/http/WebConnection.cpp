// One client connection: HTTP/1.1 requests read with bounded header and body, answered by the
// WebHandler, and, after an upgrade, a WebSocket. Plain and TLS streams share the same code.
// Everything here runs on the server's I/O thread, but WebResponder and WebSocketPeer, which post to it.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <deque>

#include "core/RDLog.h"
#include "web/http/WebServerCore.h"
#include "web/http/WebTarget.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    return out;
}

bool isHeaderSafe(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

bool isTrustedProxy(const WebServerOptions& options, const std::string& address) {
    for (const std::string& proxy : options.trustedProxies) {
        if (proxy == address) {
            return true;
        }
    }
    return false;
}

// The last address of an X-Forwarded-For list (the one the trusted proxy itself added), if valid.
std::string lastForwardedAddress(const std::string& header) {
    const size_t comma = header.rfind(',');
    std::string last = header.substr(comma == std::string::npos ? 0 : comma + 1);
    last.erase(0, last.find_first_not_of(" \t"));
    last.erase(last.find_last_not_of(" \t") + 1);
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(last, ec);
    return ec ? std::string() : address.to_string();
}

}  // namespace

void webFillRequest(const http::request<http::empty_body>& head, const std::string& peer, bool tls,
                    const WebServerOptions& options, WebRequest* request) {
    *request = WebRequest{};
    request->method = std::string(head.method_string());
    request->target = std::string(head.target());
    for (const auto& field : head) {
        request->headers.emplace_back(lowerCase(field.name_string()), std::string(field.value()));
    }
    request->keepAlive = head.keep_alive();
    request->peerAddress = peer;
    request->secure = tls;
    request->host = request->header("host");
    if (isTrustedProxy(options, peer)) {
        const std::string forwarded = lastForwardedAddress(request->header("x-forwarded-for"));
        request->peerAddress = forwarded.empty() ? peer : forwarded;
        const std::string proto = lowerCase(request->header("x-forwarded-proto"));
        request->secure = proto.empty() ? tls : proto == "https";
        const std::string host = request->header("x-forwarded-host");
        request->host = host.empty() ? request->host : host;
        request->hostForwarded = !host.empty();
    }
}

namespace {

// Shared by the plain and TLS sessions of one kind: a WebSocket's way to be told things from other
// threads, without the types of its stream.
class WebSocketSessionBase {
public:
    virtual ~WebSocketSessionBase() = default;
    virtual void enqueue(std::string message, bool binary) = 0;
    virtual void closeWith(uint16_t code, std::string reason) = 0;
};

// What the application holds of a WebSocket: keeps the I/O context alive, never the socket.
class WebSocketPeerHandle : public WebSocketPeer {
public:
    WebSocketPeerHandle(std::shared_ptr<WebServer::Core> core, std::weak_ptr<WebSocketSessionBase> session,
                        std::string address, size_t limit)
        : m_core(std::move(core)),
          m_session(std::move(session)),
          m_address(std::move(address)),
          m_limit(limit),
          m_queued(std::make_shared<std::atomic<size_t>>(0)) {}

    bool send(std::string message, bool binary) override {
        const size_t size = message.size();
        if (m_queued->load() + size > m_limit) {
            return false;
        }
        m_queued->fetch_add(size);
        net::post(m_core->ioc, [session = m_session, message = std::move(message), binary, queued = m_queued,
                                size]() mutable {
            if (auto target = session.lock()) {
                target->enqueue(std::move(message), binary);
            } else {
                queued->fetch_sub(size);
            }
        });
        return true;
    }
    size_t queuedBytes() const override { return m_queued->load(); }
    void close(uint16_t code, std::string reason) override {
        net::post(m_core->ioc, [session = m_session, code, reason = std::move(reason)]() mutable {
            if (auto target = session.lock()) {
                target->closeWith(code, std::move(reason));
            }
        });
    }
    std::string address() const override { return m_address; }
    std::shared_ptr<std::atomic<size_t>> queuedCounter() const { return m_queued; }

private:
    std::shared_ptr<WebServer::Core> m_core;
    std::weak_ptr<WebSocketSessionBase> m_session;
    std::string m_address;
    size_t m_limit;
    std::shared_ptr<std::atomic<size_t>> m_queued;
};

template <class Stream>
class WebSocketSession : public WebSocketSessionBase,
                         public WebClosable,
                         public std::enable_shared_from_this<WebSocketSession<Stream>> {
public:
    WebSocketSession(WebServer::Core& core, Stream&& stream, WebConnectionSlot slot,
                     std::shared_ptr<WebSocketHandler> handler)
        : m_core(core), m_ws(std::move(stream)), m_slot(std::move(slot)), m_handler(std::move(handler)) {}

    void start(http::request<http::empty_body> upgrade) {
        m_core.live[m_slot.id()] = this->weak_from_this();
        m_upgrade = std::move(upgrade);
        beast::get_lowest_layer(m_ws).expires_never();  // the WebSocket's own time-outs take over
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = m_core.options.limits.headerTimeout;
        timeouts.idle_timeout = m_core.options.limits.webSocketIdleTimeout;
        timeouts.keep_alive_pings = true;  // a half-open client stops answering pings and is dropped
        m_ws.set_option(timeouts);
        m_ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "Quorva"); }));
        m_ws.read_message_max(m_handler->maxMessageBytes());
        auto self = this->shared_from_this();
        m_ws.async_accept(m_upgrade, [self](beast::error_code ec) {
            if (ec) {
                return self->finish();
            }
            auto peer = std::make_shared<WebSocketPeerHandle>(self->m_core.shared_from_this(), self,
                                                              self->m_slot.address(),
                                                              self->m_handler->maxQueuedBytes());
            self->m_queued = peer->queuedCounter();
            self->m_windowStart = std::chrono::steady_clock::now();
            self->m_handler->opened(peer);
            self->read();
        });
    }

    void enqueue(std::string message, bool binary) override {
        if (m_finished || m_closing) {
            m_queued->fetch_sub(message.size());
            return;
        }
        m_out.emplace_back(std::move(message), binary);
        if (!m_writing) {
            write();
        }
    }

    void closeWith(uint16_t code, std::string reason) override {
        if (m_finished || m_closing) {
            return;
        }
        m_closeReason =
            websocket::close_reason(static_cast<websocket::close_code>(code), reason.substr(0, 120));
        m_closing = true;
        if (!m_writing) {
            sendClose();
        }
    }

    void shutdownNow() override {
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().close(ignored);
    }

private:
    void read() {
        auto self = this->shared_from_this();
        m_ws.async_read(m_in, [self](beast::error_code ec, size_t) {
            if (ec) {
                return self->finish();
            }
            if (!self->withinRate()) {
                self->m_in.consume(self->m_in.size());
                self->closeWith(static_cast<uint16_t>(websocket::close_code::policy_error),
                                "too many messages");
                return self->read();  // the close handshake completes through the read
            }
            std::string message = beast::buffers_to_string(self->m_in.data());
            self->m_in.consume(self->m_in.size());
            if (!self->m_closing) {
                self->m_handler->received(std::move(message), self->m_ws.got_binary());
            }
            self->read();
        });
    }

    bool withinRate() {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_windowStart >= std::chrono::seconds(1)) {
            m_windowStart = now;
            m_inWindow = 0;
        }
        return ++m_inWindow <= m_handler->maxMessagesPerSecond();
    }

    void write() {
        if (m_out.empty()) {
            m_writing = false;
            if (m_closing) {
                sendClose();
            }
            return;
        }
        m_writing = true;
        m_ws.text(!m_out.front().second);
        auto self = this->shared_from_this();
        m_ws.async_write(net::buffer(m_out.front().first), [self](beast::error_code ec, size_t) {
            self->m_queued->fetch_sub(self->m_out.front().first.size());
            self->m_out.pop_front();
            self->m_writing = false;
            if (ec || self->m_finished) {
                self->finish();
                return self->dropQueue();
            }
            self->write();
        });
    }

    void sendClose() {
        auto self = this->shared_from_this();
        m_writing = true;  // a close is a write: nothing else may be written meanwhile
        m_ws.async_close(m_closeReason, [self](beast::error_code) { self->finish(); });
    }

    void finish() {
        if (m_finished) {
            return;
        }
        m_finished = true;
        if (!m_writing) {
            dropQueue();  // else the write in progress still uses the front message; it drops the rest
        }
        // Also after a failed handshake: the application counted the socket when it accepted it.
        m_handler->closed();
        m_handler.reset();  // lets go of the application's side, and of its hold on the server
        shutdownNow();
    }

    void dropQueue() {
        for (const auto& entry : m_out) {
            m_queued->fetch_sub(entry.first.size());
        }
        m_out.clear();
    }

    WebServer::Core& m_core;
    websocket::stream<Stream> m_ws;
    WebConnectionSlot m_slot;
    std::shared_ptr<WebSocketHandler> m_handler;
    http::request<http::empty_body> m_upgrade;
    beast::flat_buffer m_in;
    std::deque<std::pair<std::string, bool>> m_out;
    std::shared_ptr<std::atomic<size_t>> m_queued;
    websocket::close_reason m_closeReason;
    std::chrono::steady_clock::time_point m_windowStart;
    int m_inWindow = 0;
    bool m_writing = false;
    bool m_closing = false;
    bool m_finished = false;
};

template <class Stream>
class HttpSession : public WebClosable, public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

    HttpSession(WebServer::Core& core, Stream&& stream, WebConnectionSlot slot)
        : m_core(core),
          m_limits(core.options.limits),
          m_stream(std::move(stream)),
          m_buffer(core.options.limits.maxHeaderBytes + 4096),
          m_slot(std::move(slot)),
          m_responseTimer(core.ioc) {}

    void run() {
        m_core.live[m_slot.id()] = this->weak_from_this();
        if constexpr (kTls) {
            beast::get_lowest_layer(m_stream).expires_after(m_limits.tlsHandshakeTimeout);
            auto self = this->shared_from_this();
            m_stream.async_handshake(net::ssl::stream_base::server, [self](beast::error_code ec) {
                if (!ec) {
                    self->readHeader();
                }
            });
        } else {
            readHeader();
        }
    }

    void shutdownNow() override {
        m_responseTimer.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(m_stream).socket().close(ignored);
    }

private:
    void readHeader() {
        m_head.emplace();
        m_head->header_limit(static_cast<uint32_t>(m_limits.maxHeaderBytes));
        m_head->body_limit(boost::none);  // the plan decides, once the header is known
        m_bodyPending = false;
        beast::get_lowest_layer(m_stream).expires_after(m_limits.headerTimeout);
        auto self = this->shared_from_this();
        http::async_read_header(m_stream, m_buffer, *m_head,
                                [self](beast::error_code ec, size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            return refuse(431, "the request header is larger than " +
                                   std::to_string(m_limits.maxHeaderBytes) + " bytes");
        }
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted || ec == net::error::eof ||
            ec == net::error::connection_reset) {
            return close();
        }
        if (ec) {
            return refuse(400, "the request could not be read (" + ec.message() + ")");
        }
        const auto& head = m_head->get();
        m_version = head.version();
        m_bodyPending = m_head->chunked() || (m_head->content_length() && *m_head->content_length() > 0);
        fillRequest(head);
        WebTarget::Parsed target;
        std::string error;
        if (!WebTarget::parse(m_request.target, &target, &error)) {
            return refuse(400, error);
        }
        m_request.path = std::move(target.path);
        m_request.query = std::move(target.query);
        int status = 0;
        if (!m_core.checkRequest(m_slot.id(), m_request, &status, &error)) {
            return refuse(status, error);
        }
        if (websocket::is_upgrade(head)) {
            return upgrade();
        }
        if (!m_bodyPending) {
            return dispatch();
        }
        readBody(m_core.handler.planBody(m_request));
    }

    void fillRequest(const http::request<http::empty_body>& head) {
        beast::error_code ec;
        net::ip::address peer = beast::get_lowest_layer(m_stream).socket().remote_endpoint(ec).address();
        if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
            peer = net::ip::make_address_v4(net::ip::v4_mapped, peer.to_v6());
        }
        webFillRequest(head, ec ? std::string("unknown") : peer.to_string(), kTls, m_core.options,
                       &m_request);
    }

    void upgrade() {
        WebResponse refusal = WebResponse::error(404, "no WebSocket here");
        std::shared_ptr<WebSocketHandler> handler =
            m_bodyPending ? nullptr : m_core.handler.acceptWebSocket(m_request, &refusal);
        if (!handler) {
            refusal.close = true;
            return respondNow(std::move(refusal));
        }
        beast::get_lowest_layer(m_stream).expires_never();
        auto session = std::make_shared<WebSocketSession<Stream>>(m_core, std::move(m_stream),
                                                                  std::move(m_slot), std::move(handler));
        session->start(m_head->release());
    }

    void readBody(const WebBodyPlan& plan) {
        if (plan.refuse) {
            WebResponse refusal = *plan.refuse;
            refusal.close = true;  // the body was not read: the connection cannot carry another request
            return respondNow(std::move(refusal));
        }
        const uint64_t limit = plan.maxBytes ? plan.maxBytes : m_limits.maxBodyBytes;
        if (m_head->content_length() && *m_head->content_length() > limit) {
            return refuse(413, "the request body is larger than " + std::to_string(limit) + " bytes");
        }
        if (lowerCase(m_request.header("expect")) == "100-continue") {
            return writeContinue(plan);
        }
        readBodyNow(plan);
    }

    // "100 Continue" before the body, written like any answer: a client that reads nothing cannot
    // hold the I/O thread, it is dropped after the write time-out.
    void writeContinue(const WebBodyPlan& plan) {
        auto proceed = std::make_shared<http::response<http::empty_body>>(http::status::continue_, m_version);
        beast::get_lowest_layer(m_stream).expires_after(m_limits.writeTimeout);
        auto self = this->shared_from_this();
        http::async_write(m_stream, *proceed, [self, proceed, plan](beast::error_code ec, size_t) {
            if (ec) {
                return self->close();
            }
            self->readBodyNow(plan);
        });
    }

    void readBodyNow(const WebBodyPlan& plan) {
        const uint64_t limit = plan.maxBytes ? plan.maxBytes : m_limits.maxBodyBytes;
        beast::get_lowest_layer(m_stream).expires_after(plan.timeout.count() > 0 ? plan.timeout
                                                                                 : m_limits.bodyTimeout);
        auto self = this->shared_from_this();
        if (plan.toFile.empty()) {
            m_stringBody.emplace(std::move(*m_head));
            m_stringBody->body_limit(limit);
            http::async_read(m_stream, m_buffer, *m_stringBody, [self](beast::error_code ec, size_t) {
                if (!self->bodyRead(ec)) {
                    return;
                }
                self->m_bodyPending = false;
                self->m_request.body = std::move(self->m_stringBody->get().body());
                self->m_stringBody.reset();
                self->dispatch();
            });
            return;
        }
        m_fileBody.emplace(std::move(*m_head));
        m_fileBody->body_limit(limit);
        beast::error_code ec;
        m_fileBody->get().body().open(plan.toFile.c_str(), beast::file_mode::write_new, ec);
        if (ec) {
            RDLOG("web: cannot create %s for an upload: %s\n", plan.toFile.c_str(), ec.message().c_str());
            return refuse(500, "the upload cannot be stored here");
        }
        m_request.bodyFile = plan.toFile;
        http::async_read(m_stream, m_buffer, *m_fileBody, [self](beast::error_code ec, size_t) {
            self->m_fileBody->get().body().close();
            self->m_fileBody.reset();
            if (!self->bodyRead(ec)) {
                std::remove(self->m_request.bodyFile.c_str());
                return;
            }
            self->m_bodyPending = false;
            self->dispatch();
        });
    }

    // False (and the connection answered or closed) when the body could not be read.
    bool bodyRead(beast::error_code ec) {
        if (!ec) {
            return true;
        }
        if (ec == http::error::body_limit) {
            refuse(413, "the request body is too large");
        } else if (ec == beast::error::timeout) {
            refuse(408, "the request body did not arrive in time");
        } else if (ec == net::error::operation_aborted || ec == net::error::eof ||
                   ec == http::error::partial_message) {
            close();
        } else {
            refuse(400, "the request body could not be read (" + ec.message() + ")");
        }
        return false;
    }

    void dispatch() {
        const uint64_t sequence = ++m_sequence;
        m_awaiting = true;
        std::weak_ptr<HttpSession> weak = this->shared_from_this();
        std::shared_ptr<WebServer::Core> core = m_core.shared_from_this();
        WebResponder respond = [weak, core, sequence,
                                answered = std::make_shared<std::atomic_bool>(false)](WebResponse response) {
            if (answered->exchange(true)) {
                return;
            }
            net::post(core->ioc, [weak, sequence, response = std::move(response)]() mutable {
                if (auto self = weak.lock()) {
                    self->respond(sequence, std::move(response));
                }
            });
        };
        m_responseTimer.expires_after(m_limits.responseTimeout);
        m_responseTimer.async_wait([self = this->shared_from_this(), sequence](beast::error_code ec) {
            if (!ec) {
                self->respond(sequence,
                              WebResponse::error(503, "the server did not answer in time; try again"));
            }
        });
        m_core.handler.handle(m_request, std::move(respond));
    }

    void respond(uint64_t sequence, WebResponse response) {
        if (!m_awaiting || sequence != m_sequence) {
            return;  // answered already (a time-out), or an answer to an earlier request
        }
        respondNow(std::move(response));
    }

    void refuse(int status, const std::string& message) {
        WebResponse response = WebResponse::error(status, message);
        response.close = true;
        respondNow(std::move(response));
    }

    template <class Body>
    void prepare(http::response<Body>& message, const WebResponse& response) {
        message.result(static_cast<unsigned>(response.status));
        message.set(http::field::server, "Quorva");
        for (const auto& [name, value] : m_core.handler.commonHeaders(m_request.secure)) {
            message.set(name, value);
        }
        if (!response.contentType.empty()) {
            message.set(http::field::content_type, response.contentType);
        }
        for (const auto& [name, value] : response.headers) {
            if (isHeaderSafe(name) && isHeaderSafe(value)) {
                message.insert(name, value);
            }
        }
        message.keep_alive(m_keepAlive);
    }

    void respondNow(WebResponse response) {
        m_awaiting = false;
        m_responseTimer.cancel();
        m_keepAlive = m_request.keepAlive && !response.close && !m_bodyPending && !m_core.stopping;
        const bool head = m_request.method == "HEAD";
        if (!response.file.empty()) {
            auto message = std::make_shared<http::response<http::file_body>>(http::status::ok, m_version);
            beast::error_code ec;
            message->body().open(response.file.c_str(), beast::file_mode::scan, ec);
            if (ec) {
                response = WebResponse::error(404, "no such file");
            } else if (head) {
                auto empty = std::make_shared<http::response<http::empty_body>>(http::status::ok, m_version);
                prepare(*empty, response);
                empty->content_length(message->body().size());
                return write(empty);
            } else {
                prepare(*message, response);
                message->prepare_payload();
                return write(message);
            }
        }
        if (head) {
            auto empty = std::make_shared<http::response<http::empty_body>>(http::status::ok, m_version);
            prepare(*empty, response);
            empty->content_length(response.body.size());
            return write(empty);
        }
        auto message = std::make_shared<http::response<http::string_body>>(http::status::ok, m_version);
        prepare(*message, response);
        message->body() = std::move(response.body);
        message->prepare_payload();
        write(message);
    }

    template <class Message>
    void write(std::shared_ptr<Message> message) {
        beast::get_lowest_layer(m_stream).expires_after(m_limits.writeTimeout);
        auto self = this->shared_from_this();
        http::async_write(m_stream, *message, [self, message](beast::error_code ec, size_t) {
            if (ec || !self->m_keepAlive || self->m_core.stopping) {
                return self->close();
            }
            self->readHeader();
        });
    }

    void close() {
        beast::error_code ignored;
        if constexpr (kTls) {
            beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(2));
            auto self = this->shared_from_this();
            m_stream.async_shutdown([self](beast::error_code) {});
        } else {
            m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            drain();
        }
    }

    // Reads what the client still sends, for a moment, before the socket closes: closing with unread
    // bytes would reset the connection and could lose the answer just sent (e.g. a 413).
    void drain() {
        if (m_drained >= kMaxDrainBytes || m_core.stopping) {
            return;
        }
        m_drainBuffer.resize(8192);
        beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(1));
        auto self = this->shared_from_this();
        m_stream.async_read_some(net::buffer(m_drainBuffer), [self](beast::error_code ec, size_t bytes) {
            self->m_drained += bytes;
            if (!ec) {
                self->drain();
            }
        });
    }

    WebServer::Core& m_core;
    const WebServerLimits& m_limits;
    Stream m_stream;
    beast::flat_buffer m_buffer;
    WebConnectionSlot m_slot;
    net::steady_timer m_responseTimer;
    std::optional<http::request_parser<http::empty_body>> m_head;
    std::optional<http::request_parser<http::string_body>> m_stringBody;
    std::optional<http::request_parser<http::file_body>> m_fileBody;
    WebRequest m_request;
    uint64_t m_sequence = 0;
    bool m_awaiting = false;
    bool m_bodyPending = false;
    unsigned m_version = 11;
    static constexpr size_t kMaxDrainBytes = 1024 * 1024;
    size_t m_drained = 0;
    std::vector<char> m_drainBuffer;
    bool m_keepAlive = false;
};

}  // namespace

void webStartSession(WebServer::Core& core, tcp::socket socket, WebConnectionSlot slot) {
    if (core.tls) {
        auto session = std::make_shared<HttpSession<TlsStream>>(
            core, TlsStream(beast::tcp_stream(std::move(socket)), *core.tls), std::move(slot));
        session->run();
    } else {
        auto session =
            std::make_shared<HttpSession<PlainStream>>(core, PlainStream(std::move(socket)), std::move(slot));
        session->run();
    }
}
